// The resolution dialog against a fake host window: opening, recalculation while
// typing, OK, Cancel, help, and volumes it cannot divide by.
#include "ResolutionHelper/PixelScaleDialog.h"
#include "fake_resolution_host.h"
#include "scripted_prompter.h"
#include "test_printing.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using qorvex::DType;
using qorvex::NdArray;

// Title and text an unreadable-number warning must carry. invalidInputWarnings compares each
// recorded box with both, so a change of wording in the dialog has to be made here too.
const QString kInvalidTitle = QStringLiteral("Invalid Input");
const QString kInvalidText = QStringLiteral("Please enter valid positive numbers.");

// The five fields in the order lineEdit, lineEdit_2, lineEdit_6, lineEdit_5, lineEdit_8.
struct FieldTexts {
    QString scanWidth, scanHeight, axial, lateralWidth, lateralHeight;
    // Compares all five texts, so one EXPECT_EQ on a FieldTexts also catches a change in a field
    // the test did not touch.
    bool operator==(const FieldTexts&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of FieldTexts. A failure then reads like [6 | ...] in three groups: scan size, axial, lateral.
void PrintTo(const FieldTexts& t, std::ostream* os)
{
    *os << '[' << t.scanWidth.toStdString() << ", " << t.scanHeight.toStdString() << " | "
        << t.axial.toStdString() << " | " << t.lateralWidth.toStdString() << ", "
        << t.lateralHeight.toStdString() << ']';
}

// Each test gets a fresh host and prompter, opens a dialog on the host, changes fields by name and
// then reads the results back from the field texts, host.updates and prompter.calls. The dialog
// holds the address of host, and since dialogs are locals of the test bodies, they are gone before
// the fixture is.
class ResolutionDialogTest : public testing::Test {
protected:
    // Axis 0 (8 frames) divides the scan height and axis 2 (512 A-scans) the scan width. The sizes
    // all differ so that a mixed-up axis shows: a height of 1 gives 1/8 = 0.125, but would give
    // 0.25 if divided by the 4 depth rows.
    ResolutionDialogTest() { host.volume = NdArray::zeros(DType::UInt16, {8, 4, 512}); }

    // Set up host before calling this, since the fields are filled from it on opening. show() does
    // not block, so the test goes on and drives the dialog itself; the caller owns the dialog.
    std::unique_ptr<CalculateResolution> open()
    {
        auto dialog = std::make_unique<CalculateResolution>(&host, nullptr);
        dialog->show();
        return dialog;
    }

    // The name must exist. ASSERT_ macros need a void function, so a missing field is recorded
    // with EXPECT_NE and null is still returned, which the callers dereference at once.
    static QLineEdit* field(const QDialog& dialog, const char* name)
    {
        auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }

    // The values must follow the member order of FieldTexts. All are QStrings, so two swapped
    // entries would still compile.
    static FieldTexts texts(const QDialog& dialog)
    {
        return {field(dialog, "lineEdit")->text(), field(dialog, "lineEdit_2")->text(),
                field(dialog, "lineEdit_6")->text(), field(dialog, "lineEdit_5")->text(),
                field(dialog, "lineEdit_8")->text()};
    }

    // click() runs the connected handlers before it returns, so the outcome can be checked on the
    // next line without an event loop.
    static void press(const QDialog& dialog, QDialogButtonBox::StandardButton which)
    {
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which)->click();
    }

    // Counts all recorded boxes, not just the matching ones: a box of another kind, parent or
    // wording fails its check and is counted as well. Calls pile up, so clear prompter.calls
    // before the step to be measured.
    int invalidInputWarnings(const QDialog& dialog) const
    {
        int count = 0;
        for (const auto& box : prompter.calls) {
            EXPECT_EQ(box.kind, QStringLiteral("warning"));
            EXPECT_EQ(box.parent, &dialog);
            EXPECT_EQ(box.title, kInvalidTitle);
            EXPECT_EQ(box.text, kInvalidText);
            ++count;
        }
        return count;
    }

    // Both outlive the dialogs of a test. host keeps what OK stored, so loops that need a fresh
    // start must reset it themselves.
    FakeResolutionHost host;
    ScriptedPrompter prompter;
};

// Setting a QLineEdit to the text it already has emits no textChanged. An integer axial value of 1
// therefore matches the form's "1" and leaves the stored lateral values standing, while 0.0039 or
// 1.0 changes the text and recalculates: 6.0/512 = 0.01171875 shows as 0.0117 and replaces the
// stored 0.5.
TEST_F(ResolutionDialogTest, OpeningShowsTheHostValues)
{
    const struct {
        const char* name;
        PyNumber scanWidth, scanHeight, resWidth, resHeight, resDepth;
        FieldTexts shown;
    } rows[] = {
        {"fresh window: integers, nothing recalculated", 1, 1, 1, 1, 1, {"1", "1", "1", "1", "1"}},
        {"integer axial 1 leaves stored lateral values alone", 6.0, 2.0, 0.5, 1e-05, 1,
         {"6.0", "2.0", "1", "0.5", "1e-05"}},
        {"stored float axial recalculates from the volume", 6.0, 2.0, 0.5, 0.5, 0.0039,
         {"6.0", "2.0", "0.0039", "0.0117", "0.25"}},
        {"axial 1.0 differs from the form's 1 and recalculates", 1, 1, 1, 1, 1.0,
         {"1", "1", "1.0", "0.002", "0.125"}},
        {"large and small numbers in Python's notation", 1e16, 100000.0, 1, 1, 1,
         {"1e+16", "100000.0", "1", "1", "1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.scanWidth = row.scanWidth;
        host.scanHeight = row.scanHeight;
        host.resWidth = row.resWidth;
        host.resHeight = row.resHeight;
        host.resDepth = row.resDepth;
        const auto dialog = open();
        EXPECT_EQ(texts(*dialog), row.shown);
        // Neither list is cleared between rows, so a box or write from an earlier row would show
        // up here too.
        EXPECT_TRUE(prompter.calls.empty());
        EXPECT_TRUE(host.updates.empty()) << "opening writes nothing";
    }
}

// The selection has to cover the whole text, or a typed digit would be added to the old number.
TEST_F(ResolutionDialogTest, ScanWidthIsSelectedSoTypingReplacesIt)
{
    host.scanWidth = 6.0;
    const auto dialog = open();
    EXPECT_EQ(field(*dialog, "lineEdit")->selectedText(), QStringLiteral("6.0"));
}

TEST_F(ResolutionDialogTest, EditableFieldsTakeAnyFloatingPointNumber)
{
    const auto dialog = open();
    // A default-constructed validator supplies the expected range and decimals, so the test does
    // not depend on the numbers Qt uses as its defaults.
    const QDoubleValidator reference;
    for (const char* name : {"lineEdit", "lineEdit_2", "lineEdit_6"}) {
        SCOPED_TRACE(name);
        const auto* validator = qobject_cast<const QDoubleValidator*>(field(*dialog, name)->validator());
        // Stops here on a missing validator, because the next checks dereference it.
        ASSERT_NE(validator, nullptr);
        EXPECT_EQ(validator->parent(), field(*dialog, name)) << "one validator per field, owned by it";
        EXPECT_EQ(validator->bottom(), reference.bottom());
        EXPECT_EQ(validator->top(), reference.top());
        EXPECT_EQ(validator->decimals(), reference.decimals());
        EXPECT_EQ(validator->notation(), QDoubleValidator::ScientificNotation);
        EXPECT_EQ(validator->locale(), QLocale::c()) << "'.' is the decimal point in every locale";
    }
    EXPECT_NE(field(*dialog, "lineEdit")->validator(), field(*dialog, "lineEdit_2")->validator());
    EXPECT_EQ(field(*dialog, "lineEdit_5")->validator(), nullptr);
    EXPECT_EQ(field(*dialog, "lineEdit_8")->validator(), nullptr);

    // Unfinished input may stand while typing; letters never get in.
    QLineEdit* width = field(*dialog, "lineEdit");
    width->clear();
    // Key clicks pass through the validator one at a time, unlike setText, which skips it. "1x"
    // can never become a number, so the x is dropped and the 5 lands after the 1.
    QTest::keyClicks(width, QStringLiteral("1x5"));
    EXPECT_EQ(width->text(), QStringLiteral("15"));
    width->clear();
    // "-1e" is no number yet but can still become one, such as -1e3, so the validator lets it
    // stand.
    QTest::keyClicks(width, QStringLiteral("-1e"));
    EXPECT_EQ(width->text(), QStringLiteral("-1e"));
}

// The lateral width is read after each key, which shows that the recalculation happens at once.
// "6" gives 6/512 = 0.0117, "6." still reads as 6, and "6.5" gives 0.0127.
TEST_F(ResolutionDialogTest, RecalculatesWhileTyping)
{
    const auto dialog = open();
    QLineEdit* width = field(*dialog, "lineEdit");
    width->setFocus();
    // The first key must replace the "1" from opening; otherwise the field would end up as "16.5".
    width->selectAll();
    QStringList lateralWidths;
    for (const QChar key : QStringLiteral("6.5")) {
        QTest::keyClick(width, key.toLatin1());
        lateralWidths << field(*dialog, "lineEdit_5")->text();
    }
    EXPECT_EQ(width->text(), QStringLiteral("6.5"));
    EXPECT_EQ(lateralWidths, QStringList({"0.0117", "0.0117", "0.0127"}));
    EXPECT_EQ(field(*dialog, "lineEdit_8")->text(), QStringLiteral("0.125")) << "1 mm over 8 frames";
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(ResolutionDialogTest, RecalculationTable)
{
    const struct {
        const char* fieldName;
        const char* text;
        qorvex::Shape shape;
        const char* lateralWidth;
        const char* lateralHeight;
    } rows[] = {
        {"lineEdit", "6", {8, 4, 512}, "0.0117", "0.125"},
        {"lineEdit_2", "2", {8, 4, 512}, "0.002", "0.25"},  // frames (axis 0), not depth rows
        {"lineEdit", "3", {8, 4, 1024}, "0.0029", "0.125"},
        {"lineEdit", "0.01", {8, 4, 512}, "0.0", "0.125"},  // rounds to a zero resolution
        {"lineEdit", "-6", {8, 4, 512}, "-0.0117", "0.125"},
        {"lineEdit", "0", {8, 4, 512}, "0.0", "0.125"},
        {"lineEdit", "33", {8, 4, 32}, "1.0312", "0.125"},  // exact tie to the even digit
        {"lineEdit", " 1.5e1 ", {8, 4, 3}, "5.0", "0.125"},
        {"lineEdit", "1e-3", {8, 4, 1}, "0.001", "0.125"},
        {"lineEdit_6", "0.0039", {8, 4, 512}, "0.002", "0.125"},  // axial: kept, nothing derived
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fieldName) + " = " + row.text);
        host.volume = NdArray::zeros(DType::UInt8, row.shape);
        const auto dialog = open();
        // setText skips the validator, so " 1.5e1 " arrives with its blanks. It emits textChanged
        // but not textEdited, so the dialog has to react to the former.
        field(*dialog, row.fieldName)->setText(QString::fromLatin1(row.text));
        EXPECT_EQ(field(*dialog, "lineEdit_5")->text(), QString::fromLatin1(row.lateralWidth));
        EXPECT_EQ(field(*dialog, "lineEdit_8")->text(), QString::fromLatin1(row.lateralHeight));
        EXPECT_TRUE(prompter.calls.empty());
    }
}

TEST_F(ResolutionDialogTest, UnreadableTextWarnsEachTimeAndChangesNothing)
{
    for (const char* name : {"lineEdit", "lineEdit_2", "lineEdit_6"}) {
        for (const char* text : {"", "-", ".", "1e", "+", "1e+"}) {
            SCOPED_TRACE(std::string(name) + " = \"" + text + '"');
            // Makes the count below belong to this combination alone; it also covers opening and
            // the "6", neither of which may warn.
            prompter.calls.clear();
            const auto dialog = open();
            // Moves the lateral width to 0.0117 first, so that a reset to the opening values would
            // be noticed.
            field(*dialog, "lineEdit")->setText(QStringLiteral("6"));
            const FieldTexts before = texts(*dialog);
            field(*dialog, name)->setText(QString::fromLatin1(text));
            EXPECT_EQ(invalidInputWarnings(*dialog), 1);
            // The conditional picks one member of expected and assigns to it. The std::string
            // makes it compare characters; two plain char pointers would compare addresses.
            FieldTexts expected = before;
            (name == std::string("lineEdit") ? expected.scanWidth
             : name == std::string("lineEdit_2") ? expected.scanHeight
                                                 : expected.axial) = QString::fromLatin1(text);
            EXPECT_EQ(texts(*dialog), expected) << "only the typed field changed";
        }
    }

    // Every further change that leaves a field unreadable warns again.
    prompter.calls.clear();
    const auto dialog = open();
    QLineEdit* height = field(*dialog, "lineEdit_2");
    // The three warnings come from the empty text, then "-", then "-.".
    height->clear();
    QTest::keyClicks(height, QStringLiteral("-."));
    EXPECT_EQ(invalidInputWarnings(*dialog), 3);
}

// Resolutions are in the order width, height, axial. PyNumber(1) and PyNumber(1.0) differ, so the
// rows also fix the kind: an untouched window keeps its integers, while one edit turns all three
// resolutions into floats, as in the last row, where the untouched axial value becomes 1.0.
TEST_F(ResolutionDialogTest, OkWritesResolutionsAndScanSize)
{
    const struct {
        const char* name;
        const char* width;   // nullptr: left as opened
        const char* height;
        const char* axial;
        std::array<PyNumber, 3> resolution;
        std::array<PyNumber, 2> scanSize;
    } rows[] = {
        {"untouched fresh window: integers stay, scan size becomes float", nullptr, nullptr, nullptr,
         {1, 1, 1}, {1.0, 1.0}},
        {"typed values", "6", "2", "0.0039", {0.0117, 0.25, 0.0039}, {6.0, 2.0}},
        {"only the axial value typed", nullptr, nullptr, "0.0035", {0.002, 0.125, 0.0035}, {1.0, 1.0}},
        {"negative scan size accepted", "-6", nullptr, nullptr, {-0.0117, 0.125, 1.0}, {-6.0, 1.0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // OK changes the host, so it starts over for each row. Assigning keeps its address, and
        // the previous dialog is already destroyed.
        host = FakeResolutionHost();
        host.volume = NdArray::zeros(DType::UInt16, {8, 4, 512});
        const auto dialog = open();
        if (row.width)
            field(*dialog, "lineEdit")->setText(QString::fromLatin1(row.width));
        if (row.height)
            field(*dialog, "lineEdit_2")->setText(QString::fromLatin1(row.height));
        if (row.axial)
            field(*dialog, "lineEdit_6")->setText(QString::fromLatin1(row.axial));
        press(*dialog, QDialogButtonBox::Ok);

        // Stops before updates[0] is read if OK wrote nothing, and catches a double write.
        ASSERT_EQ(host.updates.size(), 1u);
        EXPECT_EQ(host.updates[0].resolution, row.resolution);
        EXPECT_EQ(host.updates[0].scanSize, row.scanSize);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(prompter.calls.empty());
    }
}

// The stored values come back as floats, hence "6.0" and "1.0" where the first dialog showed "6"
// and "1". The lateral values agree with a new calculation: 6/512 = 0.0117 and 1/8 = 0.125.
TEST_F(ResolutionDialogTest, ReopeningShowsWhatOkStored)
{
    {
        const auto dialog = open();
        field(*dialog, "lineEdit")->setText(QStringLiteral("6"));
        press(*dialog, QDialogButtonBox::Ok);
    }
    const auto dialog = open();
    EXPECT_EQ(texts(*dialog), (FieldTexts{"6.0", "1.0", "1.0", "0.0117", "0.125"}));
}

TEST_F(ResolutionDialogTest, OkWithAnUnreadableFieldWarnsAndStaysOpen)
{
    for (const char* name : {"lineEdit", "lineEdit_2", "lineEdit_6"}) {
        for (const char* text : {"", "-", "1e"}) {
            SCOPED_TRACE(std::string(name) + " = \"" + text + '"');
            // Only the log of writes is cleared. The values stored by the previous round's OK stay
            // in the host, which does no harm as no shown text is checked here.
            host.updates.clear();
            const auto dialog = open();
            field(*dialog, "lineEdit")->setText(QStringLiteral("6"));
            field(*dialog, name)->setText(QString::fromLatin1(text));
            // The unreadable text has already warned while being entered; clearing now leaves only
            // the warning from OK.
            prompter.calls.clear();

            press(*dialog, QDialogButtonBox::Ok);
            EXPECT_EQ(invalidInputWarnings(*dialog), 1);
            EXPECT_TRUE(host.updates.empty()) << "nothing written";
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_NE(dialog->result(), QDialog::Accepted);

            // Once corrected, OK goes through.
            field(*dialog, name)->setText(QStringLiteral("2"));
            press(*dialog, QDialogButtonBox::Ok);
            EXPECT_EQ(host.updates.size(), 1u);
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
        }
    }
}

// The steps run in the order axial, width, height, and stop at the first one that cannot be done.
// With no frames, 6/512 = 0.0117 is still stored although the field goes on showing "1"; without a
// third axis only the axial value has become a float, 1.0.
TEST_F(ResolutionDialogTest, VolumesWithoutAxesToDivideByStopQuietly)
{
    // Width typed as 6, then OK. The axial value is read before the divisions,
    // the width resolution before the frame division.
    const struct {
        const char* name;
        qorvex::ArrayPtr volume;
        std::array<PyNumber, 3> resolution;
    } rows[] = {
        {"no frames", NdArray::zeros(DType::UInt16, {0, 4, 512}), {0.0117, 1, 1.0}},
        {"no A-scans", NdArray::zeros(DType::UInt16, {8, 4, 0}), {1, 1, 1.0}},
        {"empty volume", NdArray::zeros(DType::UInt16, {0, 0, 0}), {1, 1, 1.0}},
        {"no volume", nullptr, {1, 1, 1.0}},
        {"two axes only", NdArray::zeros(DType::UInt16, {8, 512}), {1, 1, 1.0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host = FakeResolutionHost();
        host.volume = row.volume;
        const auto dialog = open();
        field(*dialog, "lineEdit")->setText(QStringLiteral("6"));
        EXPECT_EQ(texts(*dialog), (FieldTexts{"6", "1", "1", "1", "1"})) << "no inf or nan shown";
        press(*dialog, QDialogButtonBox::Ok);
        ASSERT_EQ(host.updates.size(), 1u);
        EXPECT_EQ(host.updates[0].resolution, row.resolution);
        EXPECT_EQ(host.updates[0].scanSize, (std::array<PyNumber, 2>{6.0, 1.0}));
        EXPECT_TRUE(prompter.calls.empty());
    }
}

TEST_F(ResolutionDialogTest, CancelAndEscapeChangeNothing)
{
    // Both rounds share one host without a reset, since neither may change it; the copy holds the
    // values to compare with.
    const FakeResolutionHost before = host;
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const auto dialog = open();
        field(*dialog, "lineEdit")->setText(QStringLiteral("6"));
        field(*dialog, "lineEdit_6")->setText(QStringLiteral("0.004"));
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            press(*dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        // Rejected is also the result a new dialog starts with, so the hidden window is what
        // proves that it closed.
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(host.updates.empty());
        EXPECT_EQ(host.scanWidth, before.scanWidth);
        EXPECT_EQ(host.resDepth, before.resDepth);
    }
}

TEST_F(ResolutionDialogTest, ModalRunWithTheWindowAsParent)
{
    QWidget window;
    // Neither Accepted nor Rejected, so the check below can only pass on what exec() returned.
    int result = -1;
    {
        // The inner block destroys the dialog before its parent window and before findChildren
        // looks for leftovers.
        CalculateResolution dialog(&host, &window);
        EXPECT_EQ(dialog.parentWidget(), &window);
        // exec() blocks in its own event loop, so the clicks are queued beforehand and run once
        // that loop starts. Without them the test would never return.
        QTimer::singleShot(0, &dialog, [&] {
            field(dialog, "lineEdit")->setText(QStringLiteral("6"));
            press(dialog, QDialogButtonBox::Ok);
        });
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(host.updates.size(), 1u);
    EXPECT_EQ(host.updates[0].scanSize[0], PyNumber(6.0));
    EXPECT_TRUE(window.findChildren<CalculateResolution*>().isEmpty()) << "nothing left behind per opening";
}

TEST_F(ResolutionDialogTest, HelpExplainsTheAxialResolution)
{
    const auto dialog = open();
    dialog->findChild<QPushButton*>(QStringLiteral("pushButton_help"))->click();
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompter.calls[0].parent, dialog.get());
    EXPECT_EQ(prompter.calls[0].title, QStringLiteral("Help"));
    EXPECT_EQ(prompter.calls[0].text,
              QStringLiteral("The axial resolution is defined by the technical design of the OCT device. Please "
                             "consult the specifications of the OCT device used for the current data acquisition."));
    EXPECT_TRUE(dialog->isVisible());
}

// Help clicked, its box closed: the button keeps the focus, and Enter is
// still OK.
TEST_F(ResolutionDialogTest, EnterAfterHelpIsOk)
{
    const auto dialog = open();
    dialog->activateWindow();
    // Keyboard focus needs an active window; before that, focusWidget() would not return the help
    // button.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), 20000));
    auto* help = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_help"));
    // A real mouse click, because click() would not move the focus to the button.
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_EQ(prompter.calls.size(), 1u);
    ASSERT_EQ(QApplication::focusWidget(), help);
    // A push button in a QDialog is auto-default, so with the focus on it Enter would normally
    // press Help again. The dialog has to send Enter to OK instead.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(prompter.calls.size(), 1u) << "Help opened again";
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(host.updates.size(), 1u);
}

// The fields are left readable so that OK gets as far as the host. Its refusal must come up as an
// error box with the host's own message, and the dialog must not count as accepted.
TEST_F(ResolutionDialogTest, AFailingHostIsReportedAndTheDialogStaysOpen)
{
    host.failUpdates = true;
    const auto dialog = open();
    press(*dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompter.calls[0].parent, dialog.get());
    EXPECT_EQ(prompter.calls[0].title, QStringLiteral("Scan Resolution"));
    EXPECT_EQ(prompter.calls[0].text, QStringLiteral("host refused the values"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
}

// With a null host the fields keep the form's own "1", and typing finds no volume to divide by,
// which must stay quiet. OK then closes the dialog with nothing to write to.
TEST_F(ResolutionDialogTest, WithoutAHostWindowTheDialogStillWorks)
{
    CalculateResolution dialog(nullptr, nullptr);
    dialog.show();
    EXPECT_EQ(texts(dialog), (FieldTexts{"1", "1", "1", "1", "1"}));
    field(dialog, "lineEdit")->setText(QStringLiteral("6"));
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(prompter.calls.empty());
}

}  // namespace
