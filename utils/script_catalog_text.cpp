/*
 * Reads, checks, compares, shortens and writes the text of scripts, following Python's rules where
 * Qt's differ. Reading goes in layers: the raw bytes are checked as UTF-8 and decoded, then line
 * endings become line feeds, then a leading byte-order mark is dropped for Python source. File
 * failures leave as ScriptFileError, and writing goes through QSaveFile so that the old content
 * stays until the commit.
 */
#include "utils/script_catalog_text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace script_catalog {

// The range from 0x1C to 0x20 holds four separator controls and the space. The zero-width space
// U+200B lies just past 0x200A and does not count.
bool isPythonSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

QString pyStrip(QStringView text) {
    // The two ends close in on a half-open range. For text that is all white space they meet, so
    // the second loop does not run and the result is empty.
    qsizetype begin = 0, end = text.size();
    while (begin < end && isPythonSpace(text[begin])) ++begin;
    while (end > begin && isPythonSpace(text[end - 1])) --end;
    return text.mid(begin, end - begin).toString();
}

QString pyRstrip(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && isPythonSpace(text[end - 1])) --end;
    return text.left(end).toString();
}

// "a\r\nb" gives "a" and "b", or "a\r\n" and "b" with keepEnds. Empty text gives an empty list.
QStringList pySplitLines(const QString& text, bool keepEnds) {
    QStringList lines;
    qsizetype start = 0, i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const char16_t u = text[i].unicode();
        const bool boundary = u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x1C || u == 0x1D || u == 0x1E ||
                              u == 0x85 || u == 0x2028 || u == 0x2029;
        if (!boundary) {
            ++i;
            continue;
        }
        qsizetype endOfLine = i + 1;
        // CR LF is one boundary; without this step the LF would add an empty line.
        if (u == '\r' && endOfLine < n && text[endOfLine] == QLatin1Char('\n')) ++endOfLine;
        lines << text.mid(start, (keepEnds ? endOfLine : i) - start);
        start = i = endOfLine;
    }
    // Only text after the last boundary makes another line, so "a\n" gives one line and not two.
    if (start < n) lines << text.mid(start);
    return lines;
}

namespace {

// The code point at `i` (a lone surrogate stands for itself); moves `i` past it.
char32_t nextCodePoint(const QString& s, qsizetype& i) {
    const QChar c = s[i++];
    if (c.isHighSurrogate() && i < s.size() && s[i].isLowSurrogate()) return QChar::surrogateToUcs4(c, s[i++]);
    return c.unicode();
}

}  // namespace

// UTF-16 order would put U+1F600 (first unit 0xD83D) before U+FF5E; comparing whole code points
// puts it after.
bool CodePointLess::operator()(const QString& a, const QString& b) const {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = nextCodePoint(a, i), cb = nextCodePoint(b, j);
        if (ca != cb) return ca < cb;
    }
    // With one text a prefix of the other, the shorter comes first. Equal texts give false, as a
    // strict ordering for sorting and sorted containers must.
    return i == a.size() && j < b.size();
}

qsizetype firstInvalidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // For each lead byte: how many bytes follow, the smallest code point that needs this
        // length, and the payload bits of the lead. 0xC0 and 0xC1 are refused at once, since they
        // could only begin overlong forms.
        int extra = 0;
        char32_t min = 0, c = 0;
        if (b >= 0xC2 && b <= 0xDF) extra = 1, min = 0x80, c = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) extra = 2, min = 0x800, c = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) extra = 3, min = 0x10000, c = b & 0x07;
        else return i;
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut short by the end of the data or by a wrong byte is reported at its
            // lead byte, not where it broke.
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Needs the whole code point: E0 80 80 gives 0, below the minimum 0x800; ED A0 80 gives
        // the surrogate 0xD800; F4 90 80 80 gives 0x110000, past the end of Unicode.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
        i += extra + 1;
    }
    return -1;
}

QString readRawScriptText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ScriptFileError(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw ScriptFileError(file.errorString());
    // Checked before decoding, because the decoder would put replacement characters in place of
    // bad bytes and the script would be changed unnoticed.
    if (const qsizetype bad = firstInvalidUtf8(bytes); bad >= 0)
        throw ScriptFileError(QStringLiteral("'%1' is not UTF-8 text: byte 0x%2 at offset %3 cannot be decoded")
                                  .arg(path, QString::number(static_cast<unsigned char>(bytes[bad]), 16).rightJustified(2, QLatin1Char('0')))
                                  .arg(bad));
    // The flag keeps a byte-order mark as the first character, which readPythonSource looks for.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

QString withLineFeeds(QString text) {
    // CR LF must go first: replacing lone CRs before it would turn each CR LF into two line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString readScriptText(const QString& path) { return withLineFeeds(readRawScriptText(path)); }

QString readPythonSource(const QString& path, bool* byteOrderMark) {
    QString text = readScriptText(path);
    const bool mark = text.startsWith(QChar(0xFEFF));
    if (mark) text.remove(0, 1);
    if (byteOrderMark) *byteOrderMark = mark;
    return text;
}

void writeScriptText(const QString& path, const QString& text) {
    // Taken from the old file before it is replaced; an empty set, as for a new file, selects the
    // default permissions below.
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw ScriptFileError(file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        // Drops the temporary file, so the script on disk keeps its old content.
        file.cancelWriting();
        throw ScriptFileError(why);
    }
    // A new script is writable by its owner alone, whatever the umask: the
    // loader refuses scripts others can change.
    file.setPermissions(permissions ? permissions
                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                          QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The new content and permissions take the script's place only here; a failure before this
    // leaves the old file as it was.
    if (!file.commit()) throw ScriptFileError(file.errorString());
}

namespace {

constexpr qsizetype kHeadLines = 4;
constexpr qsizetype kTailLines = 8;
constexpr qsizetype kLineChars = 300;

// A line of at most kLineChars characters: a longer one keeps its start and
// says how long it was.
QString shortLine(const QString& line) {
    if (line.size() <= kLineChars) return line;
    // Keeps 260 characters, which leaves 40 of the 300 for the ellipsis and the length.
    return QStringLiteral("%1… (%2 characters)").arg(line.left(kLineChars - 40)).arg(line.size());
}

}  // namespace

QString shortenedText(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList kept;
    // The extra one is for the note itself: cutting 13 lines would swap a single line for the note
    // and save nothing. At 14 lines, two are left out and 13 are shown.
    const bool cut = lines.size() > kHeadLines + kTailLines + 1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (cut && i == kHeadLines)
            kept << QStringLiteral("  … %1 lines left out (the whole text is in the log) …")
                        .arg(lines.size() - kHeadLines - kTailLines);
        if (!cut || i < kHeadLines || i >= lines.size() - kTailLines) kept << shortLine(lines[i]);
    }
    return kept.join(QLatin1Char('\n'));
}

QString pathStem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the start or the end begins no suffix, so ".py" and "load." stay whole.
    return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

}  // namespace script_catalog
