// The resolution dialog's generated form: widget tree, texts, flags and button box.
#include "test_printing.h"
#include "ui_PixelScaleForm.h"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Lists one level in layout order, with a nested layout appearing under its own name. The layout
// may hold widgets and layouts only, as a spacer has neither to ask for a name.
QStringList itemNames(const QLayout* layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        names << (item->widget() ? item->widget()->objectName() : item->layout()->objectName());
    }
    return names;
}

// The text a label shows, as (fragment, colour) pairs; an invalid colour = the normal one.
std::vector<std::pair<QString, QColor>> shownFragments(const QString& text)
{
    // Works on the rendered document rather than on the markup, so different HTML that looks the
    // same gives the same fragments.
    std::vector<std::pair<QString, QColor>> fragments;
    QTextDocument doc;
    // A QLabel in its default automatic mode makes the same test to choose between rich and plain
    // text.
    if (Qt::mightBeRichText(text))
        doc.setHtml(text);
    else
        doc.setPlainText(text);
    // The loop below reads the first block alone, so text in a second paragraph would otherwise go
    // unnoticed.
    EXPECT_EQ(doc.blockCount(), 1) << "one paragraph";
    for (auto it = doc.firstBlock().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        const QBrush brush = format.foreground();
        // Text without a colour of its own has no foreground brush; asking that brush for its
        // colour would give black and hide the difference from text set to black.
        fragments.emplace_back(it.fragment().text(), brush.style() == Qt::NoBrush ? QColor() : brush.color());
    }
    return fragments;
}

// Joins the fragments without their colours, so that rich and plain labels can be compared with
// the same plain strings.
QString shownText(const QString& text)
{
    QString shown;
    for (const auto& fragment : shownFragments(text))
        shown += fragment.first;
    return shown;
}

// Records every lookup and answers it with "T:" + the source text.
class RecordingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int) const override
    {
        // Keeps whether a disambiguation was given, not its text; the form is expected to pass
        // none.
        calls.push_back({QString::fromUtf8(context), QString::fromUtf8(sourceText), disambiguation != nullptr});
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // A QTranslator with no file loaded counts as empty. This one makes its answers in code, so it
    // has to say that it has content.
    bool isEmpty() const override { return false; }

    struct Call {
        QString context;
        QString source;
        bool disambiguated;
    };
    // Mutable because translate() is const in QTranslator and still has to record the call.
    mutable std::vector<Call> calls;
};

const QColor kRed(0xff, 0x00, 0x00);

// Builds the bare form on a plain QDialog, without the dialog class, its host or its validators.
// The widgets are children of dialog and are deleted with it; ui merely holds pointers to them.
class PixelScaleFormTest : public testing::Test {
protected:
    void SetUp() override { ui.setupUi(&dialog); }

    QDialog dialog;
    Ui_PixelScaleForm ui;
};

TEST_F(PixelScaleFormTest, DialogSettings)
{
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PixelScaleForm"));
    EXPECT_EQ(dialog.size(), QSize(400, 299));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scan Resolution"));
    EXPECT_EQ(dialog.layout(), ui.verticalLayout);
    EXPECT_EQ(ui.verticalLayout->contentsMargins(), QMargins(6, 6, 6, 6));

    // The default spacing comes from the style and can differ between platforms, so it is taken
    // from an untouched layout of the same kind instead of a fixed number.
    QDialog reference;
    QVBoxLayout referenceLayout(&reference);
    EXPECT_EQ(ui.verticalLayout->spacing(), referenceLayout.spacing()) << "default spacing";
}

// The order of the rows matters: it is the order in which the widgets are created, compared with
// the dialog's child list at the end. Adding a widget to the form means adding a row at the same
// place.
TEST_F(PixelScaleFormTest, WidgetsInOrderWithTheirTexts)
{
    const struct {
        QObject* object;
        const char* name;
        const char* className;
        QString text;  // what a label or field shows
    } rows[] = {
        {ui.label_9, "label_9", "QLabel", QStringLiteral("Please confirm the following is correct:")},
        {ui.label, "label", "QLabel", QStringLiteral("* Scan size in mm:")},
        {ui.lineEdit, "lineEdit", "QLineEdit", QStringLiteral("1")},
        {ui.label_2, "label_2", "QLabel", QStringLiteral(",")},
        {ui.lineEdit_2, "lineEdit_2", "QLineEdit", QStringLiteral("1")},
        {ui.label_3, "label_3", "QLabel", QStringLiteral("(width, height)")},
        {ui.label_8, "label_8", "QLabel", QStringLiteral("* Axel resolution:")},
        {ui.lineEdit_6, "lineEdit_6", "QLineEdit", QStringLiteral("1")},
        {ui.label_10, "label_10", "QLabel", QStringLiteral("mm/pixel")},
        {ui.pushButton_help, "pushButton_help", "QPushButton", QString()},
        {ui.line, "line", "QFrame", QString()},
        {ui.label_14, "label_14", "QLabel", QStringLiteral("Calculated lateral resolution:")},
        {ui.label_7, "label_7", "QLabel", QStringLiteral("Lateral resolution (width):")},
        {ui.lineEdit_5, "lineEdit_5", "QLineEdit", QStringLiteral("1")},
        {ui.label_11, "label_11", "QLabel", QStringLiteral(" mm/pixel")},
        {ui.label_12, "label_12", "QLabel", QStringLiteral("Lateral resolution (height):")},
        {ui.lineEdit_8, "lineEdit_8", "QLineEdit", QStringLiteral("1")},
        {ui.label_13, "label_13", "QLabel", QStringLiteral(" mm/pixel")},
        {ui.buttonBox, "buttonBox", "QDialogButtonBox", QString()},
    };
    QStringList expectedNames;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.object, nullptr);
        EXPECT_EQ(row.object->objectName(), QString::fromLatin1(row.name));
        EXPECT_STREQ(row.object->metaObject()->className(), row.className);
        // Widgets inside the nested rows are children of the dialog too, because a layout places
        // widgets but does not become their parent.
        EXPECT_EQ(qobject_cast<QWidget*>(row.object)->parentWidget(), &dialog);
        // Labels are compared by their visible text, since some contain markup. The separator line
        // and the button box match none of the casts and have no text to check.
        if (auto* label = qobject_cast<QLabel*>(row.object)) {
            EXPECT_EQ(shownText(label->text()), row.text);
        } else if (auto* field = qobject_cast<QLineEdit*>(row.object)) {
            EXPECT_EQ(field->text(), row.text);
        } else if (auto* button = qobject_cast<QPushButton*>(row.object)) {
            EXPECT_EQ(button->text(), row.text);
        }
        expectedNames << QString::fromLatin1(row.name);
    }

    QStringList inTreeOrder;
    // Direct children come in creation order. The search leaves out the OK and Cancel buttons,
    // which sit inside the button box, and the condition below skips unnamed helpers.
    for (QWidget* widget : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!widget->objectName().isEmpty())
            inTreeOrder << widget->objectName();
    EXPECT_EQ(inTreeOrder, expectedNames) << "created in table order, nothing else named";
}

TEST_F(PixelScaleFormTest, RowLayouts)
{
    EXPECT_EQ(itemNames(ui.verticalLayout),
              QStringList({"label_9", "horizontalLayout", "horizontalLayout_5", "line", "label_14",
                           "horizontalLayout_3", "horizontalLayout_6", "buttonBox"}));
    const struct {
        QHBoxLayout* layout;
        const char* name;
        QStringList items;
    } rows[] = {
        {ui.horizontalLayout, "horizontalLayout", {"label", "lineEdit", "label_2", "lineEdit_2", "label_3"}},
        {ui.horizontalLayout_5, "horizontalLayout_5", {"label_8", "lineEdit_6", "label_10", "pushButton_help"}},
        {ui.horizontalLayout_3, "horizontalLayout_3", {"label_7", "lineEdit_5", "label_11"}},
        {ui.horizontalLayout_6, "horizontalLayout_6", {"label_12", "lineEdit_8", "label_13"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.layout->objectName(), QString::fromLatin1(row.name));
        // Shows that the row is nested in the main layout and not just created next to it.
        EXPECT_EQ(row.layout->parent(), ui.verticalLayout);
        EXPECT_EQ(itemNames(row.layout), row.items);
        // A nested layout without a spacing of its own takes over that of its parent, so a value
        // set on one row would show as a difference.
        EXPECT_EQ(row.layout->spacing(), ui.verticalLayout->spacing()) << "default spacing";
    }
}

TEST_F(PixelScaleFormTest, RichLabelsMarkTheRequiredFieldsInRed)
{
    using Fragments = std::vector<std::pair<QString, QColor>>;
    // The split differs between the two labels: here the blank after the asterisk is part of the
    // red fragment, while in label_8 it belongs to the normal text.
    EXPECT_EQ(shownFragments(ui.label->text()), Fragments({{"* ", kRed}, {"Scan size in mm:", QColor()}}));
    EXPECT_EQ(shownFragments(ui.label_8->text()), Fragments({{"*", kRed}, {" Axel resolution:", QColor()}}));
    EXPECT_EQ(shownFragments(ui.label_7->text()), Fragments({{"Lateral resolution (width):", QColor()}}));
    EXPECT_EQ(shownFragments(ui.label_12->text()), Fragments({{"Lateral resolution (height):", QColor()}}));
}

// The three input fields can be edited; the two lateral results are calculated and therefore
// read-only.
TEST_F(PixelScaleFormTest, FieldsEditableOrReadOnly)
{
    const struct {
        QLineEdit* field;
        bool readOnly;
    } rows[] = {{ui.lineEdit, false}, {ui.lineEdit_2, false}, {ui.lineEdit_6, false},
                {ui.lineEdit_5, true},  {ui.lineEdit_8, true}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.field->isReadOnly(), row.readOnly) << row.field->objectName().toStdString();
        EXPECT_EQ(row.field->validator(), nullptr) << "the dialog class adds the validators";
    }
}

TEST_F(PixelScaleFormTest, SeparatorAndButtonBox)
{
    EXPECT_EQ(ui.line->frameShape(), QFrame::HLine);
    EXPECT_EQ(ui.line->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(ui.buttonBox->orientation(), Qt::Horizontal);
    EXPECT_EQ(ui.buttonBox->standardButtons(), QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
}

// Qt calls slots in the order they were connected, and setupUi connects the dialog's accept()
// first. A handler added later therefore already sees the result Accepted.
TEST_F(PixelScaleFormTest, OkAcceptsBeforeLaterHandlersAndCancelRejects)
{
    // A list rather than a single number, so that the comparison also proves the handler ran
    // exactly once.
    std::vector<int> resultSeenByLaterHandler;
    QObject::connect(ui.buttonBox, &QDialogButtonBox::accepted, &dialog,
                     [&] { resultSeenByLaterHandler.push_back(dialog.result()); });
    ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(resultSeenByLaterHandler, std::vector<int>{QDialog::Accepted});

    // A new dialog already has the result Rejected, so it is set to Accepted first; otherwise the
    // check would pass without Cancel doing anything.
    dialog.setResult(QDialog::Accepted);
    ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.setResult(QDialog::Accepted);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(PixelScaleForm, TranslatesEveryTextInTableOrderAndKeepsAGivenName)
{
    RecordingTranslator translator;
    // Must be installed before setupUi, which looks up the texts as it runs. It is removed right
    // afterwards so that nothing later is translated or recorded.
    QCoreApplication::installTranslator(&translator);
    QDialog dialog;
    // setupUi may set its own object name only where none is given; DialogSettings covers the
    // unnamed case.
    dialog.setObjectName(QStringLiteral("existingName"));
    Ui_PixelScaleForm ui;
    ui.setupUi(&dialog);
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(dialog.objectName(), QStringLiteral("existingName"));
    QStringList shown;
    for (const auto& call : translator.calls) {
        // The translator is installed for the whole application and also receives Qt's own
        // lookups, such as the button texts, under other contexts.
        if (call.context != QLatin1String("PixelScaleForm"))
            continue;
        EXPECT_FALSE(call.disambiguated) << call.source.toStdString();
        shown << shownText(call.source);
    }
    // The window title comes first, then the texts in the order the widgets are created. The
    // repeated "1" entries are the start texts of the five fields, which go through translation as
    // well.
    EXPECT_EQ(shown, QStringList({"Scan Resolution", "Please confirm the following is correct:", "* Scan size in mm:",
                                  "1", ",", "1", "(width, height)", "* Axel resolution:", "1", "mm/pixel",
                                  "Calculated lateral resolution:", "Lateral resolution (width):", "1", " mm/pixel",
                                  "Lateral resolution (height):", "1", " mm/pixel"}));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("T:Scan Resolution"));
    EXPECT_EQ(ui.lineEdit->text(), QStringLiteral("T:1"));
    // The translator would have answered an empty text with "T:", so a button that is still empty
    // shows that no translation was set on it.
    EXPECT_EQ(ui.pushButton_help->text(), QString()) << "the empty help text is not translated";
}

TEST(PixelScaleForm, HelpButtonTakesTheThemeIconNamedHelp)
{
    // Theme paths and name are global to the application, so they are kept here and put back at
    // the end for the tests that follow.
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();

    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString themeDir = themes.filePath(QStringLiteral("resolution-test"));
    ASSERT_TRUE(QDir().mkpath(themeDir + QStringLiteral("/16x16/actions")));
    QFile index(themeDir + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The icon loader finds images through this index: the theme has to list the folder, and the
    // folder its size, or help.png would not be found.
    index.write("[Icon Theme]\nName=resolution-test\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    // Closing writes the buffered text to disk before the theme is read.
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(themeDir + QStringLiteral("/16x16/actions/help.png")));

    // The temporary folder becomes the sole search path, so an icon theme installed on the machine
    // cannot supply the help icon instead.
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("resolution-test"));
    {
        QDialog dialog;
        Ui_PixelScaleForm ui;
        ui.setupUi(&dialog);
        EXPECT_FALSE(ui.pushButton_help->icon().isNull());
        EXPECT_EQ(ui.pushButton_help->icon().name(), QStringLiteral("help"));
        EXPECT_TRUE(ui.pushButton_help->text().isEmpty());
    }

    // Without such an icon the button shows nothing at all: there is no fallback.
    ASSERT_TRUE(QFile::remove(themeDir + QStringLiteral("/16x16/actions/help.png")));
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // Points to a folder that does not exist, so no theme can provide the icon. The form is then
    // built afresh, because it looks up the icon in setupUi.
    QIcon::setThemeSearchPaths({themes.path() + QStringLiteral("/nothing-here")});
    {
        QDialog dialog;
        Ui_PixelScaleForm ui;
        ui.setupUi(&dialog);
        EXPECT_TRUE(ui.pushButton_help->icon().isNull());
        EXPECT_TRUE(ui.pushButton_help->text().isEmpty());
    }

    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

}  // namespace
