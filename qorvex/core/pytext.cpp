/*
 * Prints doubles and text the way Python does, and splits or joins slash-separated paths by the
 * same conventions. The functions share no state and do not call one another, so each can be
 * changed alone. Float formatting takes shortest digits and an exponent from std::to_chars and
 * lays them out afresh; the path functions work on the string alone and never consult the file
 * system.
 */
#include "qorvex/core/pytext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qorvex {

QString pyFloatStr(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (v == 0.0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits, then Python's repr layout around them.
    char buf[64];
    // The sign is added later, so only the magnitude is formatted: 1234.5 gives 1.2345e+03, hence
    // digits 12345, exp 3 and n 5.
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(v), std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits += c;
    const int exp = std::atoi(sci.c_str() + ePos + 1);
    const int n = static_cast<int>(digits.size());

    std::string out = v < 0 ? "-" : "";
    // 0.0001 has exp -4 and stays in fixed notation, while 0.00001 becomes 1e-05.
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    } else {
        // Digits before the point: 1234.5 has decpt 4; 0.00012 has -3, so three zeros precede 12;
        // 1200 has digits 12 and decpt 4, so two zeros are appended.
        const int decpt = exp + 1;
        if (decpt <= 0) {
            out.append("0.").append(static_cast<std::size_t>(-decpt), '0').append(digits);
        } else if (decpt >= n) {
            out.append(digits).append(static_cast<std::size_t>(decpt - n), '0').append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(decpt)).append(1, '.').append(digits, static_cast<std::size_t>(decpt));
        }
    }
    return QString::fromStdString(out);
}

std::pair<QString, QString> splitext(const QString& path) {
    const int sep = path.lastIndexOf(u'/');
    const int dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a directory, so a.b/c has no extension.
    if (dot > sep) {
        // Skip leading dots of the file name: they begin no extension.
        int first = sep + 1;
        while (first < dot && path[first] == u'.') ++first;
        if (first < dot) return {path.left(dot), path.mid(dot)};
    }
    return {path, QString()};
}

QString pyBasename(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString pyDirname(const QString& path) {
    const int i = path.lastIndexOf(u'/') + 1;
    QString head = path.left(i);
    // Trailing slashes go, unless the head is nothing but slashes.
    int end = head.size();
    while (end > 0 && head[end - 1] == u'/') --end;
    // /a//b yields /a, but //b keeps its two slashes.
    if (end > 0) head.truncate(end);
    return head;
}

QString pyJoin(const QString& a, const QString& b) {
    // An absolute b discards a; an empty a adds no slash.
    if (b.startsWith(u'/') || a.isEmpty()) return b;
    return a.endsWith(u'/') ? a + b : a + u'/' + b;
}

QString pyTextRepr(const QString& text) {
    const QChar quote = (text.contains(u'\'') && !text.contains(u'"')) ? u'"' : u'\'';
    QString out(quote);
    for (const QChar c : text) {
        // Only the chosen quote is escaped, so text holding both kinds gets single quotes and
        // escaped apostrophes.
        if (c == u'\\' || c == quote)
            out += u'\\' + QString(c);
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + quote;
}

}  // namespace qorvex
