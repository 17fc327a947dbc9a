/*
 * Colours one text block at a time in two passes. The regular-expression rules run first, and a
 * left-to-right scan then paints strings and comments over them, so a keyword inside a string ends
 * up in the string colour. A triple-quoted string left open is recorded in the block state, which
 * the next block reads to carry on inside it. The rules and formats are built once in the
 * constructor and stay unchanged afterwards.
 */
#include "qorvex/widgets/highlighter.h"

#include <QStringList>
#include <QTextDocument>

namespace qorvex {

namespace {

// Python 3.11's reserved words and its soft keywords.
const QStringList& keywords() {
    static const QStringList words{
        "False", "None",   "True",    "and",      "as",     "assert", "async", "await",  "break",
        "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally", "for",
        "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",   "return",   "try",    "while",  "with",  "yield",  "match",
        "case"};
    return words;
}

const QStringList& builtins() {
    static const QStringList names{
        "abs",        "all",        "any",        "bool",         "bytes",       "dict",        "enumerate",
        "filter",     "float",      "getattr",    "hasattr",      "int",         "isinstance",  "iter",
        "len",        "list",       "map",        "max",          "min",         "next",        "object",
        "open",       "print",      "range",      "repr",         "reversed",    "round",       "set",
        "setattr",    "sorted",     "str",        "sum",          "super",       "tuple",       "type",
        "zip",        "self",       "Exception",  "ValueError",   "TypeError",   "KeyError",    "IndexError",
        "OSError",    "RuntimeError", "FileNotFoundError", "NotImplementedError", "StopIteration"};
    return names;
}

// The word boundaries keep "in" from matching inside "print". The words go into the pattern
// unescaped, so they must not contain regular-expression characters.
QRegularExpression wordsPattern(const QStringList& words) {
    return QRegularExpression(QStringLiteral("\\b(?:%1)\\b").arg(words.join(QLatin1Char('|'))));
}

QTextCharFormat makeFormat(const QString& colour, bool bold = false, bool italic = false) {
    QTextCharFormat f;
    f.setForeground(QColor(colour));
    if (bold) f.setFontWeight(QFont::Bold);
    f.setFontItalic(italic);
    return f;
}

// Qt stores this number with each block. It reports -1 where there is no previous block, which
// highlightBlock() treats like Plain.
enum BlockState { Plain = 0, InSingleTriple = 1, InDoubleTriple = 2 };

}  // namespace

// The order of the rules matters, because a later rule overwrites the format of an earlier one on
// the same characters.
Highlighter::Highlighter(QTextDocument* document, const QString& theme) : QSyntaxHighlighter(document) {
    const bool dark = theme == QLatin1String("dark");
    m_keyword = makeFormat(dark ? "#c678dd" : "#0000c0", true);
    m_builtin = makeFormat(dark ? "#3fa9b5" : "#267f99");
    m_definition = makeFormat(dark ? "#4f9be0" : "#795e26", true);
    m_decorator = makeFormat(dark ? "#c88a4a" : "#af00db");
    m_number = makeFormat(dark ? "#c88a4a" : "#098658");
    m_comment = makeFormat(dark ? "#7f848e" : "#008000", false, true);
    m_string = makeFormat(dark ? "#7fae5a" : "#a31515");

    m_rules.push_back({wordsPattern(builtins()), m_builtin});
    m_rules.push_back({wordsPattern(keywords()), m_keyword});
    // The prefixed forms stand before the decimal one; otherwise "0x1F" would match as a plain 0.
    // The leading boundary leaves the digit in "x1" alone.
    m_rules.push_back(
        {QRegularExpression(QStringLiteral(
             "\\b(?:0[xX][0-9a-fA-F_]+|0[bB][01_]+|0[oO][0-7_]+|\\d[\\d_]*(?:\\.\\d*)?(?:[eE][+-]?\\d+)?[jJ]?)")),
         m_number});
    m_rules.push_back({QRegularExpression(QStringLiteral("^\\s*@[\\w.]+")), m_decorator});
    // Comes last so that the name in "def print" gets the definition colour instead of the
    // built-in one. Only group 1 is painted, so "def" keeps its keyword format.
    m_rules.push_back({QRegularExpression(QStringLiteral("\\b(?:def|class)\\s+(\\w+)")), m_definition, 1});
}

// An unknown kind gives an empty format.
QTextCharFormat Highlighter::formatOf(const QString& kind) const {
    if (kind == QLatin1String("keyword")) return m_keyword;
    if (kind == QLatin1String("builtin")) return m_builtin;
    if (kind == QLatin1String("definition")) return m_definition;
    if (kind == QLatin1String("decorator")) return m_decorator;
    if (kind == QLatin1String("number")) return m_number;
    if (kind == QLatin1String("comment")) return m_comment;
    if (kind == QLatin1String("string")) return m_string;
    return {};
}

void Highlighter::highlightBlock(const QString& text) {
    for (const Rule& rule : m_rules) {
        auto it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart(rule.group)), static_cast<int>(m.capturedLength(rule.group)),
                      rule.format);
        }
    }
    int start = 0;
    // Set before any return, so that a block in which the string ends no longer passes the open
    // state on. When a block's state changes, Qt highlights the following block again.
    setCurrentBlockState(Plain);
    const int previous = previousBlockState();
    if (previous == InSingleTriple || previous == InDoubleTriple) {
        const QString delimiter(3, previous == InSingleTriple ? QLatin1Char('\'') : QLatin1Char('"'));
        const int end = static_cast<int>(text.indexOf(delimiter));
        // The whole line lies inside the string, so the state is handed on and the rules' colours
        // are covered completely.
        if (end < 0) {
            setFormat(0, static_cast<int>(text.size()), m_string);
            setCurrentBlockState(previous);
            return;
        }
        setFormat(0, end + 3, m_string);
        start = end + 3;
    }
    highlightStringsAndComments(text, start);
}

// Expects start to lie outside any string. It changes the block state only when a triple-quoted
// string is still open at the end of the line.
void Highlighter::highlightStringsAndComments(const QString& text, int start) {
    const int n = static_cast<int>(text.size());
    int i = start;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('#')) {
            setFormat(i, n - i, m_comment);
            return;
        }
        if (c != QLatin1Char('\'') && c != QLatin1Char('"')) {
            ++i;
            continue;
        }
        const QString triple(3, c);
        // Tested before the single-quote case, which would read the first two of three quotes as
        // an empty string.
        if (text.mid(i, 3) == triple) {
            // Searching from i + 3 keeps the opening quotes from counting as the closing ones.
            const int end = static_cast<int>(text.indexOf(triple, i + 3));
            if (end < 0) {
                setFormat(i, n - i, m_string);
                setCurrentBlockState(c == QLatin1Char('\'') ? InSingleTriple : InDoubleTriple);
                return;
            }
            setFormat(i, end + 3 - i, m_string);
            i = end + 3;
            continue;
        }
        // A backslash skips the character after it: in 'a\'b' the index goes 1, 2, 4, 5 and stops
        // at the last quote, not at the escaped one.
        int j = i + 1;
        while (j < n && text[j] != c) j += text[j] == QLatin1Char('\\') ? 2 : 1;
        // An unclosed string is coloured up to the end of the line. A trailing backslash can carry
        // j past n, hence the limit.
        const int stop = std::min(j + 1, n);
        setFormat(i, stop - i, m_string);
        i = stop;
    }
}

}  // namespace qorvex
