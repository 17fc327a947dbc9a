#pragma once
// Python syntax colouring for a plain-text editor's document: keywords,
// built-in names, the names after "def" and "class", decorators, numbers,
// comments and strings (triple-quoted strings over several lines included).
// It attaches itself to the document, which owns it.

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

class QTextDocument;

namespace qorvex {

class Highlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // `theme` "dark" gives colours for a dark background; anything else
    // colours for a light one.
    explicit Highlighter(QTextDocument* document, const QString& theme = QStringLiteral("dark"));

    // The format the highlighter gives kind "keyword", "builtin", "definition",
    // "decorator", "number", "comment" or "string" (tests, screenshots).
    QTextCharFormat formatOf(const QString& kind) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
        int group = 0;  // the capture group that gets the format
    };
    // Colours strings and comments from `start` on, left to right, so that a
    // "#" inside a string and a quote inside a comment count for nothing.
    void highlightStringsAndComments(const QString& text, int start);

    std::vector<Rule> m_rules;
    QTextCharFormat m_keyword, m_builtin, m_definition, m_decorator, m_number, m_comment, m_string;
};

}  // namespace qorvex
