#pragma once
// Text helpers that behave like their Python counterparts, so messages and
// file names come out exactly as users of the Python tools know them.

#include <QString>

#include <utility>

namespace qorvex {

// Python's str(float): "nan", "inf", "-inf", "0.0", "1e-05", "0.1", "1e+16".
QString pyFloatStr(double v);

// os.path.splitext: the last extension, where leading dots of the base name
// begin no extension (".hidden" -> (".hidden", "")).
std::pair<QString, QString> splitext(const QString& path);
// os.path.basename / dirname / join (POSIX rules).
QString pyBasename(const QString& path);
QString pyDirname(const QString& path);
QString pyJoin(const QString& a, const QString& b);
// repr() of a text: single quotes unless the text holds only single ones,
// with backslash escapes for quotes, backslashes and control characters.
QString pyTextRepr(const QString& text);

}  // namespace qorvex
