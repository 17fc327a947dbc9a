// The Python colouring of the loader editors: strings that run over lines,
// "#" inside strings, quotes inside comments, keywords and definitions.

#include "qorvex/widgets/highlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

QColor colourAt(const QTextDocument& doc, int blockNumber, int position) {
    const QTextBlock block = doc.findBlockByNumber(blockNumber);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (position >= r.start && position < r.start + r.length) return r.format.foreground().color();
    return {};
}

TEST(PythonHighlighter, ColoursEachKindOfToken) {
    QTextDocument doc;
    qorvex::Highlighter highlighter(&doc, QStringLiteral("dark"));
    doc.setPlainText(QStringLiteral("x = '''a\n# not a comment\nend''' # it's a comment\n"
                                    "def load(p):\n    return 'a#b' + 0x1F\n@wrap\nclass Reader:\n    pass\n"));
    highlighter.rehighlight();
    const auto colour = [&](const char* kind) { return highlighter.formatOf(kind).foreground().color(); };
    const QColor none;
    EXPECT_EQ(colourAt(doc, 0, 0), none);                 // x
    EXPECT_EQ(colourAt(doc, 0, 4), colour("string"));     // '''
    EXPECT_EQ(colourAt(doc, 1, 0), colour("string"));     // "#" inside the open string
    EXPECT_EQ(colourAt(doc, 2, 3), colour("string"));     // the closing '''
    EXPECT_EQ(colourAt(doc, 2, 9), colour("comment"));    // the comment after it
    EXPECT_EQ(colourAt(doc, 2, 13), colour("comment"));   // its quote stays in the comment
    EXPECT_EQ(colourAt(doc, 3, 0), colour("keyword"));    // def
    EXPECT_EQ(colourAt(doc, 3, 4), colour("definition")); // load
    EXPECT_EQ(colourAt(doc, 4, 4), colour("keyword"));    // return
    EXPECT_EQ(colourAt(doc, 4, 13), colour("string"));    // '#' inside 'a#b'
    EXPECT_EQ(colourAt(doc, 4, 20), colour("number"));    // 0x1F
    EXPECT_EQ(colourAt(doc, 5, 1), colour("decorator"));  // @wrap
    EXPECT_EQ(colourAt(doc, 6, 6), colour("definition")); // Reader
    EXPECT_EQ(doc.findBlockByNumber(3).userState(), 0);   // the string ended
    for (const char* kind : {"keyword", "builtin", "definition", "decorator", "number", "comment", "string"})
        EXPECT_TRUE(colour(kind).isValid()) << kind;
}

}  // namespace
