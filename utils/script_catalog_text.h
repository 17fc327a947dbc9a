#pragma once
// Text rules of loader scripts, as Python applies them: Python's white space
// for stripping, Python's line boundaries, code-point order of names, and
// scripts read as strict UTF-8 (a byte-order mark kept as the first
// character) and written whole as UTF-8.

#include "qorvex/core/errors.h"

#include <QString>
#include <QStringList>

namespace script_catalog {

// A script could not be read, decoded, written or removed; the text says why.
class ScriptFileError : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};

// Python's str.isspace for one UTF-16 unit (all of Python's white space is
// in the Basic Multilingual Plane).
bool isPythonSpace(QChar c);
// str.strip() / str.rstrip() with no arguments.
QString pyStrip(QStringView text);
QString pyRstrip(QStringView text);
// str.splitlines(keepends): cuts at \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e,
// \x85, U+2028 and U+2029.
QStringList pySplitLines(const QString& text, bool keepEnds);

// Orders texts by Unicode code point (as Python compares str), which differs
// from UTF-16 order for characters past U+FFFF.
struct CodePointLess {
    bool operator()(const QString& a, const QString& b) const;
};

// The offset of the first byte that ends valid UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or -1 when all of `bytes` is valid.
qsizetype firstInvalidUtf8(QByteArrayView bytes);

// The whole script as text, its line endings (LF, CR LF, CR) as the file
// has them. Throws ScriptFileError when the file cannot be read or is not
// valid UTF-8.
QString readRawScriptText(const QString& path);
// The text with every CR LF and lone CR made a LF, as Python reads source.
QString withLineFeeds(QString text);
// readRawScriptText with line feeds.
QString readScriptText(const QString& path);
// The script as Python decodes a source file (utf-8-sig): readScriptText
// without a byte-order mark at the start; `byteOrderMark`, when given, tells
// whether it had one.
QString readPythonSource(const QString& path, bool* byteOrderMark = nullptr);
// Replaces the file's content by `text` in UTF-8 through a temporary file
// renamed over it, keeping the file's permissions; a new file is 0644
// whatever the umask. Throws ScriptFileError.
void writeScriptText(const QString& path, const QString& text);

// What a status bar and its tooltip show of a long text a script produced
// (an exception's message, a traceback): its first and last lines, each
// at most a few hundred characters, with a line saying how many were left
// out; a text that fits is itself.
QString shortenedText(const QString& text);

// pathlib's stem: the file name without its last suffix ("a.b.py" -> "a.b";
// ".py" -> ".py").
QString pathStem(const QString& path);

}  // namespace script_catalog
