// The load-data settings dialog on real loader folders: opening with an
// empty, a normal and a broken folder, the record it builds and restores,
// assigning, deleting and restoring functions, adding scripts from a file and
// from the code editor.

#include "loader_dialog_fixture.h"
#include "screen_pixels.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Drives a real IntakeOptions dialog over script files in a temporary loader folder and checks the
// function list, the preview, the six text fields, the files on disk and the boxes the user would
// see. A test writes its scripts before open(), because building the dialog fills the list, and
// then selects rows and clicks buttons. Answers to file choosers, questions and menus are queued
// in `prompter` before the click that needs them, and last() tells what was asked. The code editor
// is replaced by a callback given to setEditorRunner(). A LoaderSettings record carries
// assignments from one dialog to the next.
class IntakeDialog : public LoaderDialogTest {
protected:
    // The normal folder: two scripts, one of them with three functions.
    void writeNormalFolder() {
        writeScript("reader.py", kTwoLoaders);
        // The functions stand in the file as b, A, load_data, while the tests expect the rows A,
        // b, load_data. That difference shows that the list is sorted by name and does not follow
        // the order of definition.
        writeScript("Beta.py", "def b(p):\n    return None\n\ndef A(p):\n    return None\n\ndef load_data(p):\n    return None\n");
    }
    // Returns the three loader lines first and the three filters after them, both in the order
    // OCT, OCTA, segmentation. The six-element lists the tests compare with rely on this order, so
    // index 1 is the OCTA loader and index 4 the OCTA filter.
    static QStringList fields(const IntakeOptions& d) {
        const IntakeOptions::Widgets w = d.widgets();
        return {w.line_edit_oct->text(),        w.line_edit_octa->text(),        w.line_edit_seg->text(),
                w.line_edit_oct_filter->text(), w.line_edit_octa_filter->text(), w.line_edit_seg_filter->text()};
    }
    static void select(IntakeOptions& d, const QString& text) {
        const auto found = d.widgets().list_widget->findItems(text, Qt::MatchExactly);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with the old current row. The exact count also catches a function that is listed twice.
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        d.widgets().list_widget->setCurrentItem(found.front());
    }
    // A right click on the function list at `pos` (list coordinates), given
    // to the shown dialog's window as the mouse gives it.
    static void rightClick(IntakeOptions& d, const QPoint& pos) {
        // Item rectangles are in viewport coordinates, while the click goes to the dialog's
        // window, hence the mapTo(). The window handle exists once the dialog has been shown, so a
        // test must call show() and wait for the exposure before it uses this helper.
        QWidget* viewport = d.widgets().list_widget->viewport();
        QTest::mouseClick(d.windowHandle(), Qt::RightButton, {}, viewport->mapTo(&d, pos));
    }
    // Lists a script written into the loader folder the way a user does:
    // adding it from the file (no copy, it is there already).
    void addFromFolder(IntakeOptions& d, const QString& path) {
        // The answer has to be queued before the click, because the click asks for the file at
        // once. An empty queue stands for a cancelled chooser, as the start of AddFromFile shows.
        prompter.files = {qorvex::FileChoice{path, {}}};
        d.widgets().btn_add_from_file->click();
    }
};

TEST_F(IntakeDialog, OpensOnAnEmptyFolder) {
    const auto d = open();
    EXPECT_EQ(d->windowTitle(), "Load Data Settings");
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(d->size(), QSize(900, 620));
    EXPECT_EQ(d->widgets().list_widget->count(), 0);
    // An empty folder still yields a function table, just one without entries. ASSERT is needed
    // here because the next line dereferences the pointer.
    ASSERT_TRUE(d->loadedFunctions());
    EXPECT_TRUE(d->loadedFunctions()->empty());
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), "");
    // Six empty strings: the defaults appear as placeholders and never as text, so an untouched
    // field can be told from one that was filled in.
    EXPECT_EQ(fields(*d), QStringList(6, QString()));
    EXPECT_EQ(d->widgets().line_edit_oct->placeholderText(), "default");
    EXPECT_EQ(d->widgets().line_edit_oct_filter->placeholderText(), IntakeOptions::_DEFAULT_OCT_FILTER);
    EXPECT_EQ(d->widgets().line_edit_octa_filter->placeholderText(), IntakeOptions::_DEFAULT_OCTA_FILTER);
    EXPECT_EQ(d->widgets().line_edit_seg_filter->placeholderText(), IntakeOptions::_DEFAULT_SEG_FILTER);
    // A loader line is changed through the assign and clear buttons, whereas a filter is typed by
    // the user.
    EXPECT_TRUE(d->widgets().line_edit_oct->isReadOnly());
    EXPECT_FALSE(d->widgets().line_edit_oct_filter->isReadOnly());
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(IntakeDialog, OpensOnANormalFolder) {
    writeNormalFolder();
    const auto d = open();
    EXPECT_EQ(rows(*d), (QStringList{"Beta.A", "Beta.b", "Beta.load_data", "reader.load_oct", "reader.load_segmentation"}));
    EXPECT_EQ(current(*d), "Beta.A");
    // The preview holds the selected function alone: A is the second definition in Beta.py, and
    // neither its neighbours nor the blank lines around it are shown.
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), "def A(p):\n    return None\n");
    select(*d, "reader.load_oct");
    EXPECT_EQ(d->widgets().code_editor->toPlainText(),
              "def load_oct(file_path):\n    \"\"\"Reads a volume.\"\"\"\n    return np.zeros((2, 3, 4), dtype=np.uint8)\n");
    const auto entry = d->_selected_loader_entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->module, "reader");
    EXPECT_EQ(entry->function, "load_oct");
    EXPECT_EQ(entry->path, QDir(loaderDir()).filePath("reader.py"));
    // Beta.A is the first row, yet load_data is returned, because it is among the preferred names.
    // A module that is not loaded gives an empty string instead of a failure.
    EXPECT_EQ(d->_preferred_function("Beta", IntakeOptions::_PREFERRED_OCT_FUNCTIONS), "load_data");
    EXPECT_EQ(d->_preferred_function("nothing", IntakeOptions::_PREFERRED_OCT_FUNCTIONS), "");
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(IntakeDialog, OpensOnABrokenFolderWithTheGoodScriptsListed) {
    writeNormalFolder();
    writeScript("syntax.py", kSyntaxError);
    // The exception comes before the def is reached, so the import ends without a load_oct
    // although the text contains one.
    writeScript("raises.py", "raise RuntimeError('no')\ndef load_oct(p):\n    pass\n");
    // sys.exit() raises SystemExit, which Python does not derive from Exception. A scan that
    // handled ordinary exceptions alone would be ended by this script.
    writeScript("exits.py", "import sys\nsys.exit(1)\n");
    // The byte 0xE9 followed by a newline is not valid UTF-8, and the script declares no other
    // encoding, so Python refuses the source even though the byte sits in a comment.
    writeScript("latin1.py", "# caf\xe9\ndef load_oct(p):\n    pass\n");
    // The length must be given, since a QByteArray made from a plain C string stops at the first
    // NUL. The 28 bytes are 26 of script text, the written NUL and the terminator of the literal.
    writeScript("nul.py", QByteArray("def load_oct(p):\n    pass\n\0", 28));
    writeScript("all_marked.py", "#deleted\ndef gone(p):\n    pass\n");
    // This script is valid, so its absence from the rows below can come only from its name: the
    // ".py" ending is matched with its case. The directory made next has the right ending but is
    // no file.
    writeScript("UPPER.PY", "def load_oct(p):\n    pass\n");
    QDir(loaderDir()).mkdir("folder.py");
    const auto d = open();
    EXPECT_EQ(rows(*d), (QStringList{"Beta.A", "Beta.b", "Beta.load_data", "reader.load_oct", "reader.load_segmentation"}));
    EXPECT_TRUE(prompter.calls.empty());  // failed scripts are left out silently
    EXPECT_TRUE(QFileInfo::exists(QDir(loaderDir()).filePath("all_marked.py")));  // hidden, never removed
    EXPECT_TRUE(QFileInfo::exists(QDir(loaderDir()).filePath("syntax.py")));
}

TEST_F(IntakeDialog, AFolderThatCannotBeMadeOpensEmptyWithABox) {
    // A plain file takes the name of the directory that the loader folder needs, so the folder
    // cannot be created. Passing home() as the target keeps writeScript() from asking for the
    // loader folder itself.
    writeScript(".qorvex", "a file where the folder belongs", home());
    LoaderSettings kept;
    kept.oct_loader = {"reader", "load_oct", "*.img"};
    const auto d = open(std::make_shared<LoaderSettings>(kept));
    // The box is raised while the dialog is being built, so it is already recorded when open()
    // returns. The dialog itself is its parent.
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(last().kind, "critical");
    EXPECT_EQ(last().title, "Load Data Settings");
    EXPECT_EQ(last().parent, d.get());
    EXPECT_EQ(d->widgets().list_widget->count(), 0);
    EXPECT_EQ(d->widgets().line_edit_oct->text(), "reader.load_oct");  // the fields are still restored
    EXPECT_EQ(d->widgets().line_edit_oct_filter->text(), "*.img");
    // The dialog stays usable: assigning tells what is missing.
    d->widgets().btn_assign_octa->click();
    EXPECT_EQ(last().kind, "information");
    EXPECT_EQ(last().text, "Select a loader function in the list first.");
}

TEST_F(IntakeDialog, LayoutFollowsTheGrid) {
    const auto d = open();
    auto* group = d->findChild<QGroupBox*>();
    ASSERT_TRUE(group);
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    ASSERT_TRUE(grid);
    int row, column, rowSpan, columnSpan;
    // getItemPosition() fills the four variables with row, column, row span and column span. The
    // preview is expected at row 3, column 1, one row high and two columns wide, which places it
    // to the right of the list.
    grid->getItemPosition(grid->indexOf(d->widgets().code_editor), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::tuple(row, column, rowSpan, columnSpan), std::tuple(3, 1, 1, 2));
    grid->getItemPosition(grid->indexOf(d->widgets().buttonBox), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::tuple(row, column, rowSpan, columnSpan), std::tuple(4, 0, 1, 3));
    // The grid holds the container around the list and not the list itself. indexOf() would return
    // -1 for the list, so its parent is looked up.
    grid->getItemPosition(grid->indexOf(d->widgets().list_widget->parentWidget()), &row, &column, &rowSpan,
                          &columnSpan);
    EXPECT_EQ(std::tuple(row, column, rowSpan, columnSpan), std::tuple(0, 0, 4, 1));
    EXPECT_EQ(grid->rowStretch(3), 1);
    EXPECT_EQ(grid->columnStretch(1), 1);
    EXPECT_EQ(grid->columnStretch(2), 1);

    int widest = 0;
    for (const QString& t : IntakeOptions::_ASSIGN_BUTTON_TEXTS)
        widest = std::max(widest, d->fontMetrics().horizontalAdvance(t));
    // The three assign buttons share one fixed width, taken from the widest label plus 28 pixels
    // and at least 96. A widest label of 50 pixels gives 78 and is raised to 96, one of 90 pixels
    // gives 118.
    const int width = std::max(widest + 28, 96);
    for (QPushButton* b : {d->widgets().btn_assign_oct, d->widgets().btn_assign_octa, d->widgets().btn_assign_seg}) {
        EXPECT_EQ(b->minimumWidth(), width);
        EXPECT_EQ(b->maximumWidth(), width);
    }
    EXPECT_EQ(d->widgets().btn_clear_oct->size(), QSize(24, 24));
    EXPECT_EQ(d->widgets().btn_clear_oct->toolTip(), "Clear");
    EXPECT_TRUE(d->widgets().btn_clear_oct->text().isEmpty());

    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // The sizes are read after the window is exposed, because a layout gives its widgets their
    // real geometry when the dialog is shown. Earlier values would make the growth computed below
    // meaningless.
    const int listWidth = d->widgets().list_widget->width();
    const int previewHeight = d->widgets().code_editor->height();
    const int loaderWidth = d->widgets().line_edit_oct->width();
    const int filterWidth = d->widgets().line_edit_oct_filter->width();
    d->resize(1300, 900);
    QApplication::processEvents();
    EXPECT_GE(d->widgets().list_widget->width(), 190);
    // Column 0 has no stretch, so the extra width goes to columns 1 and 2 and the list keeps its
    // width. The extra height goes to row 3 and with it to the preview.
    EXPECT_EQ(d->widgets().list_widget->width(), listWidth);
    EXPECT_GT(d->widgets().code_editor->height(), previewHeight);
    const int loaderGrowth = d->widgets().line_edit_oct->width() - loaderWidth;
    const int filterGrowth = d->widgets().line_edit_oct_filter->width() - filterWidth;
    EXPECT_GT(filterGrowth, 0);
    // The loader line grows with both stretching columns and the filter with one of them. If the
    // filter gains 200 pixels, the loader line may gain 397 to 403, where the 3 pixels allow for
    // rounding in the layout.
    EXPECT_NEAR(loaderGrowth, 2 * filterGrowth, 3);
    // A new dialog's result is already Rejected, so the last check would pass even if Escape did
    // nothing to it. Starting from Accepted makes the change visible.
    d->setResult(QDialog::Accepted);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST(IntakeLoaderLine, FormatAndParse) {
    // Formatting trims the function name but leaves the module as it is, unless the module is
    // blank. " padded " keeps its spaces because they belong to the file name. "default" is
    // compared with its case here, so "Default" counts as a script and gives "Default.f".
    const struct {
        QString module, function, line;
    } formats[] = {{"mod", " f ", "mod.f"},     {"mod", "", "mod"},           {"", "f", "default"},
                   {"  ", "f", "default"},      {"default", "f", "default"},  {"Default", "f", "Default.f"},
                   {"v1.2", "f", "v1.2.f"},     {".hidden", "f", ".hidden.f"}, {" padded ", "f", " padded .f"}};
    for (const auto& c : formats) EXPECT_EQ(IntakeOptions::_format_loader_line(c.module, c.function), c.line);
    // Parsing cuts at the last dot, so "v1.2.load_oct" gives module "v1.2" and function
    // "load_oct", and a module may contain dots. A line without a dot is a module with no
    // function. Unlike formatting, a bare "DEFAULT" is recognised in upper case too.
    const struct {
        QString line, module, function;
    } parses[] = {{"", "default", ""},  {"   ", "default", ""}, {"DEFAULT", "default", ""}, {"mod", "mod", ""},
                  {"a.b.c", "a.b", "c"}, {"v1.2.load_oct", "v1.2", "load_oct"},
                  {".hidden.load_oct", ".hidden", "load_oct"}, {" padded .load_oct", " padded ", "load_oct"},
                  {".x", "", "x"}, {"mod.", "mod", ""}};
    for (const auto& c : parses)
        EXPECT_EQ(IntakeOptions::_parse_loader_line(c.line), std::make_pair(c.module, c.function)) << c.line.toStdString();
}

TEST_F(IntakeDialog, RecordRoundTrip) {
    writeNormalFolder();
    auto d = open();
    // All fields empty: a warning, and no record.
    EXPECT_EQ(d->get_loader_settings(), nullptr);
    EXPECT_EQ(last().kind, "warning");
    EXPECT_EQ(last().title, "Warning");
    EXPECT_EQ(last().text, "No loader selected. Default loader will be used.");

    select(*d, "reader.load_oct");
    d->widgets().btn_assign_oct->click();
    select(*d, "Beta.A");
    d->widgets().btn_assign_seg->click();
    // The outer spaces are there to show that the record holds the trimmed filter "*.img; *.raw",
    // while the space between the two patterns stays.
    d->widgets().line_edit_oct_filter->setText("  *.img; *.raw  ");
    const std::shared_ptr<LoaderSettings> record = d->get_loader_settings();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, QDir::toNativeSeparators(loaderDir()));
    EXPECT_EQ(record->loaded_functions, d->loadedFunctions());  // the same object, not a copy
    EXPECT_EQ(record->oct_loader.module, "reader");
    EXPECT_EQ(record->oct_loader.function, "load_oct");
    EXPECT_EQ(record->oct_loader.filter, "*.img; *.raw");
    // The OCTA row was never assigned, so its empty field is recorded as the module "default" with
    // no function. The reopened dialog below turns that back into an empty field.
    EXPECT_EQ(record->octa_loader.module, "default");
    EXPECT_EQ(record->octa_loader.function, "");
    EXPECT_EQ(record->seg_loader.module, "Beta");
    EXPECT_EQ(record->seg_loader.function, "A");

    // The next opening shows the record again and makes the OCT function current.
    d = open(record);
    EXPECT_EQ(fields(*d), (QStringList{"reader.load_oct", "", "Beta.A", "*.img; *.raw", "", ""}));
    EXPECT_EQ(current(*d), "reader.load_oct");

    // A filter alone still makes a record, with every module on "default".
    d = open();
    // The record is withheld only when loaders and filters are both unset, so one typed filter is
    // enough to get one.
    d->widgets().line_edit_seg_filter->setText("*.seg");
    const auto filterOnly = d->get_loader_settings();
    ASSERT_TRUE(filterOnly);
    EXPECT_EQ(filterOnly->oct_loader.module, "default");
    EXPECT_EQ(filterOnly->seg_loader.filter, "*.seg");
    d = open(filterOnly);
    EXPECT_EQ(fields(*d), (QStringList{"", "", "", "", "", "*.seg"}));
    // The record has no OCT function to make current, so the first row stays current.
    EXPECT_EQ(current(*d), "Beta.A");

    // An OCT entry on "default" with a function shows an empty field.
    LoaderSettings odd;
    odd.oct_loader = {"default", "load_oct", ""};
    // No script named "gone" exists. The assignment is still shown as it was recorded, so opening
    // the dialog does not silently lose a setting.
    odd.octa_loader = {"gone", "load_octa", ""};
    d = open(std::make_shared<LoaderSettings>(odd));
    EXPECT_EQ(d->widgets().line_edit_oct->text(), "");
    EXPECT_EQ(d->widgets().line_edit_octa->text(), "gone.load_octa");
    EXPECT_EQ(current(*d), "Beta.A");
}

TEST_F(IntakeDialog, AssignAndClear) {
    writeNormalFolder();
    const auto d = open();
    // The dialog opens with its first row current, so the selection has to be taken away to reach
    // the message about selecting a function.
    d->widgets().list_widget->setCurrentItem(nullptr);
    d->widgets().btn_assign_oct->click();
    EXPECT_EQ(last().kind, "information");
    EXPECT_EQ(last().title, "Load Data Settings");
    EXPECT_EQ(last().text, "Select a loader function in the list first.");
    EXPECT_EQ(fields(*d), QStringList(6, QString()));

    select(*d, "reader.load_oct");
    // This filter shows the difference between the two buttons: assigning a function leaves it at
    // "*.x", while clearing the OCTA row below empties the loader line and the filter together.
    // The other two rows are not touched.
    d->widgets().line_edit_octa_filter->setText("*.x");
    const IntakeOptions::Widgets w = d->widgets();
    for (QPushButton* b : {w.btn_assign_oct, w.btn_assign_octa, w.btn_assign_seg}) b->click();
    EXPECT_EQ(fields(*d), (QStringList{"reader.load_oct", "reader.load_oct", "reader.load_oct", "", "*.x", ""}));
    select(*d, "Beta.b");
    d->widgets().btn_assign_octa->click();
    EXPECT_EQ(d->widgets().line_edit_octa->text(), "Beta.b");
    d->widgets().btn_clear_octa->click();
    EXPECT_EQ(fields(*d), (QStringList{"reader.load_oct", "", "reader.load_oct", "", "", ""}));
}

TEST_F(IntakeDialog, DeleteAndRestoreAFunction) {
    writeNormalFolder();
    const QString reader = QDir(loaderDir()).filePath("reader.py");
    const auto d = open();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    select(*d, "reader.load_oct");
    d->widgets().btn_assign_oct->click();
    d->widgets().line_edit_oct_filter->setText("*.img");
    select(*d, "reader.load_segmentation");
    d->widgets().btn_assign_seg->click();

    // No keeps everything.
    select(*d, "reader.load_oct");
    // The answer is No, so the script must keep its exact bytes and the list its five rows. The
    // next step asks the same question about the same function with Yes.
    prompter.questionAnswers = {QMessageBox::No};
    d->widgets().btn_remove->click();
    EXPECT_EQ(last().title, "Remove Loader Function");
    EXPECT_EQ(last().text, "Mark 'reader.load_oct' as deleted?\n\nA '#deleted' marker will be added in:\n" +
                               QDir::toNativeSeparators(reader));
    EXPECT_EQ(readBytes(reader), kTwoLoaders);
    EXPECT_EQ(d->widgets().list_widget->count(), 5);

    // Through the context menu, Yes marks it.
    prompter.questionAnswers = {QMessageBox::Yes};
    prompter.menuAnswer = [](QMenu* menu) {
        EXPECT_EQ(menu->actions().size(), 1);
        return menu->actions().front();
    };
    QListWidget* list = d->widgets().list_widget;
    // The current row is moved to Beta.A on purpose. The right click then lands on
    // reader.load_oct, and the marker in reader.py shows that the menu acts on the row under the
    // mouse and not on the one that was current before.
    list->setCurrentRow(0);
    rightClick(*d, list->visualItemRect(list->findItems("reader.load_oct", Qt::MatchExactly).front()).center());
    EXPECT_EQ(prompter.count("menu"), 1);
    // The marker gets a line of its own directly above the def. The function's text stays in the
    // script, which is what makes the restore further down possible.
    EXPECT_TRUE(readBytes(reader).contains("\n#deleted\ndef load_oct(file_path):"));
    EXPECT_EQ(rows(*d), (QStringList{"Beta.A", "Beta.b", "Beta.load_data", "reader.load_segmentation"}));
    EXPECT_EQ(current(*d), "Beta.A");
    // Removing the function empties the loader line that used it but keeps the filter "*.img" of
    // that row. The segmentation line uses another function of the same script and stays assigned.
    EXPECT_EQ(fields(*d), (QStringList{"", "", "reader.load_segmentation", "*.img", "", ""}));

    // Right-clicking empty space opens no menu.
    rightClick(*d, QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(prompter.count("menu"), 1);

    // Restoring: the script is opened in the editor, the marker taken out,
    // and saved over itself.
    select(*d, "reader.load_segmentation");
    // The callback takes the place of running the editor and gets the dialog already filled from
    // the script of the current row, here reader.py. It presses OK itself and returns the dialog's
    // result, from which the caller learns whether something was saved.
    d->setEditorRunner([&](CustomLoaderCodeEditorDialog& editor) {
        EXPECT_EQ(editor.file_path, QDir::toNativeSeparators(reader));
        EXPECT_EQ(editor.name_edit->text(), "reader");
        QString text = editor._current_code();
        // Taking out the marker together with its newline gives back the original text, so the
        // file can be compared byte for byte with kTwoLoaders after saving.
        text.remove("#deleted\n");
        editor.editor->setPlainText(text);
        // Earlier boxes are dropped first, so that the check after the click speaks of the OK
        // button alone.
        prompter.calls.clear();
        editor.btn_ok->click();
        EXPECT_TRUE(prompter.calls.empty());  // opened with its text: no overwrite question
        return editor.result();
    });
    d->widgets().btn_add_from_code->click();
    EXPECT_EQ(readBytes(reader), kTwoLoaders);
    EXPECT_EQ(rows(*d), (QStringList{"Beta.A", "Beta.b", "Beta.load_data", "reader.load_oct", "reader.load_segmentation"}));
    EXPECT_EQ(current(*d), "reader.load_oct");

    // Marking the last function of a script keeps the file, that function marked.
    addFromFolder(*d, writeScript("single.py", "def only(p):\n    pass\n"));
    select(*d, "single.only");
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_remove->click();
    EXPECT_EQ(readBytes(QDir(loaderDir()).filePath("single.py")), QByteArray("#deleted\ndef only(p):\n    pass\n"));
    EXPECT_FALSE(rows(*d).contains("single.only"));

    // A definition edited away outside the dialog cannot be marked.
    select(*d, "Beta.b");
    // The file changes behind the dialog's back, and the list still shows Beta.b from the earlier
    // scan. The removal therefore gets as far as the question and fails when no def for b is found
    // in the script.
    writeScript("Beta.py", "def A(p):\n    return None\n");
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_remove->click();
    EXPECT_EQ(last().kind, "warning");
    EXPECT_EQ(last().text, "Could not mark 'Beta.b' as deleted in:\n" + QDir(loaderDir()).filePath("Beta.py") +
                               "\n\nThe script as it is now has no def statement for 'b': a function bound as a lambda "
                               "or made when the script runs has no def line for a '#deleted' marker to go above "
                               "(remove it from the script itself), and one edited out of the script is gone already.");
}

TEST_F(IntakeDialog, RemoveKeepsTheScriptsLineEndingsAndSaysWhyALambdaCannotBeMarked) {
    // load_oct is indented inside a try block and the lines end in CRLF. The marker must take over
    // both, four spaces in front and "\r\n" behind, or the script would have mixed line endings.
    // The lambda is callable and gets listed, but it has no def line to mark.
    const QString path = writeScript("crlf.py", "try:\r\n    def load_oct(p):\r\n        return None\r\n"
                                                "except ImportError:\r\n    pass\r\nlam = lambda p: None\r\n");
    const auto d = open();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    EXPECT_EQ(rows(*d), (QStringList{"crlf.lam", "crlf.load_oct"}));
    select(*d, "crlf.lam");
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_remove->click();
    EXPECT_EQ(last().kind, "warning");
    EXPECT_TRUE(last().text.endsWith("no def statement for 'lam': a function bound as a lambda or made when the script "
                                     "runs has no def line for a '#deleted' marker to go above (remove it from the "
                                     "script itself), and one edited out of the script is gone already."))
        << last().text.toStdString();
    select(*d, "crlf.load_oct");
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_remove->click();
    EXPECT_EQ(readBytes(path), QByteArray("try:\r\n    #deleted\r\n    def load_oct(p):\r\n        return None\r\n"
                                          "except ImportError:\r\n    pass\r\nlam = lambda p: None\r\n"));
    EXPECT_EQ(rows(*d), (QStringList{"crlf.lam"}));
}

TEST_F(IntakeDialog, PreviewFallsBackWhenTheSourceCannotBeFound) {
    // A function made from a string has no source lines of its own: the
    // preview shows the whole script.
    const QByteArray generated = "exec(\"def load_oct(p):\\n    return None\\n\")\n";
    // The def exists only inside the string given to exec(), so no line of the script starts the
    // function. Import still finds load_oct, which is why the row is there to be selected.
    const QString path = writeScript("generated.py", generated);
    writeScript("reader.py", kTwoLoaders);
    const auto d = open();
    select(*d, "generated.load_oct");
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), QString::fromUtf8(generated));
    // Once the script is gone there is nothing to show but a note.
    ASSERT_TRUE(QFile::remove(path));
    // Selecting the row that is already current changes nothing in a QListWidget, so the preview
    // would not be built again. Moving to no row first makes the next selection a real change.
    d->widgets().list_widget->setCurrentRow(-1);
    select(*d, "generated.load_oct");
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), "# Source unavailable for generated.load_oct\n");
    // An unknown function in a loaded script and a function of an unknown script both give a
    // comment line instead of source, so the preview has text to show in either case.
    EXPECT_EQ(d->_function_source("reader", "nothing"), "# Function not found: reader.nothing\n");
    EXPECT_EQ(d->_function_source("nothing", "load_oct"), "# Function not found: nothing.load_oct\n");
}

TEST_F(IntakeDialog, DeletingTheLastListedFunctionClearsThePreviewAndKeepsTheFile) {
    writeScript("single.py", "def only(p):\n    return None\n");
    const auto d = open();
    ASSERT_EQ(current(*d), "single.only");
    ASSERT_EQ(d->widgets().code_editor->toPlainText(), "def only(p):\n    return None\n");
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_remove->click();
    // With no row left there is no new current function whose source could replace the old one, so
    // the preview has to be emptied explicitly. Otherwise it would go on showing the removed
    // function.
    EXPECT_EQ(d->widgets().list_widget->count(), 0);
    EXPECT_EQ(readBytes(QDir(loaderDir()).filePath("single.py")), QByteArray("#deleted\ndef only(p):\n    return None\n"));
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), "");
}

TEST_F(IntakeDialog, AScriptNamedDefaultReadsBackAsTheBuiltInReaderAndAPointedNameStaysWhole) {
    writeScript("default.py", "def load_oct(p):\n    pass\n");
    writeScript("my.loader.py", "def load_oct(p):\n    pass\n");
    const auto d = open();
    EXPECT_EQ(rows(*d), (QStringList{"default.load_oct", "my.loader.load_oct"}));
    select(*d, "default.load_oct");
    d->widgets().btn_assign_oct->click();
    // With the OCT module read as "default" and no filter typed, nothing is left to record, so the
    // result is the same null and warning as for empty fields.
    EXPECT_EQ(d->get_loader_settings(), nullptr);  // "default" is the built-in reader
    EXPECT_EQ(last().title, "Warning");
    select(*d, "my.loader.load_oct");
    d->widgets().btn_assign_oct->click();
    const auto record = d->get_loader_settings();
    ASSERT_TRUE(record);
    // The line "my.loader.load_oct" is cut at its last dot, so the module keeps its own dot. The
    // lookup below then finds the function under that full name.
    EXPECT_EQ(record->oct_loader.module, "my.loader");
    EXPECT_EQ(record->oct_loader.function, "load_oct");
    EXPECT_TRUE(strataview::loading::customLoaderFunction(record.get(), "oct"));
}

TEST_F(IntakeDialog, AddFromFile) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString source = writeScript("volumes.py",
                                       "def load_data(p):\n    pass\n\ndef load_volume(p):\n    pass\n", outside.path());
    // The owner's execute bit makes the permissions differ from those a newly written script gets,
    // so the later comparison shows that the copy took them over. The old fixed time set below
    // does the same for the modification time.
    ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        // ReadWrite opens the script without truncating it, and setFileTime() needs an open file.
        // The block closes the file again before the dialog copies it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const auto d = open();

    // Cancel does nothing.
    d->widgets().btn_add_from_file->click();
    // No file was queued, so the chooser counts as cancelled. The recorded text joins the start
    // folder and the name filters with "|".
    EXPECT_EQ(last().kind, "open");
    EXPECT_EQ(last().title, "Add loader from file");
    EXPECT_EQ(last().text, loaderDir() + "|Python (*.py);;All Files (*)");
    EXPECT_EQ(d->widgets().list_widget->count(), 0);

    prompter.files = {qorvex::FileChoice{source, {}}};
    d->widgets().btn_add_from_file->click();
    const QString dest = QDir(loaderDir()).filePath("volumes.py");
    EXPECT_EQ(readBytes(dest), readBytes(source));
    EXPECT_EQ(QFileInfo(dest).lastModified(), stamp);
    EXPECT_EQ(QFile::permissions(dest), QFile::permissions(source));
    // load_data comes first in the script and in the sorted list, so a plain first-row choice
    // would give volumes.load_data.
    EXPECT_EQ(current(*d), "volumes.load_volume");  // the preference order decides

    // The same name again: No copies nothing, Yes replaces.
    writeScript("volumes.py", "def load_oct(p):\n    pass\n", outside.path());
    // No has to come before Yes: the first pass must find the old copy still in place, and the
    // second replaces it. In each pass the copy starts with "def load_oct" exactly when the answer
    // was Yes.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        prompter.files = {qorvex::FileChoice{source, {}}};
        prompter.questionAnswers = {answer};
        d->widgets().btn_add_from_file->click();
        EXPECT_EQ(last().title, "Add Loader From File");
        EXPECT_EQ(last().text, "Replace existing loader file?\n" + dest);
        EXPECT_EQ(readBytes(dest).startsWith("def load_oct"), answer == QMessageBox::Yes);
    }
    EXPECT_EQ(current(*d), "volumes.load_oct");

    // A script picked inside the loader folder: no question, no copy.
    prompter.calls.clear();
    // Without a current row, the check below can succeed only if adding the script selects its
    // function again.
    d->widgets().list_widget->setCurrentRow(-1);
    prompter.files = {qorvex::FileChoice{dest, {}}};
    d->widgets().btn_add_from_file->click();
    EXPECT_EQ(prompter.count("question"), 0);
    EXPECT_EQ(current(*d), "volumes.load_oct");

    // A script that does not import: "Loader Error", the copy stays, the list is not rebuilt.
    const QString broken = writeScript("broken.py", kSyntaxError, outside.path());
    prompter.files = {qorvex::FileChoice{broken, {}}};
    d->widgets().btn_add_from_file->click();
    EXPECT_EQ(last().title, "Loader Error");
    EXPECT_TRUE(last().text.startsWith("Syntax error on line 1"));
    // The copy is made before the import is tried and is not taken back when the import fails, so
    // the script remains in the loader folder for the user to mend.
    EXPECT_TRUE(QFileInfo::exists(QDir(loaderDir()).filePath("broken.py")));

    // A script whose functions are all marked deleted vanishes in the rebuild: the user is told.
    const QString marked = writeScript("marked.py", "#deleted\ndef gone(p):\n    pass\n", outside.path());
    prompter.files = {qorvex::FileChoice{marked, {}}};
    d->widgets().btn_add_from_file->click();
    EXPECT_EQ(last().title, "Loader Error");
    EXPECT_EQ(last().text, "No loader functions were found in:\n" + QDir(loaderDir()).filePath("marked.py"));

    // A failed replacement keeps the old script whole: the source fails
    // while it is read.
    const QString kept = writeScript("mem", "def kept(p):\n    pass\n");
    // On Linux this file can be opened, but reading it from the start fails because nothing is
    // mapped at address 0. Its name "mem" matches the script written above, so the dialog asks
    // about replacing that script, and the copy then breaks off after the Yes.
    prompter.files = {qorvex::FileChoice{"/proc/self/mem", {}}};
    prompter.questionAnswers = {QMessageBox::Yes};
    d->widgets().btn_add_from_file->click();
    EXPECT_EQ(last().kind, "warning");
    EXPECT_EQ(last().title, "Add Loader From File");
    EXPECT_TRUE(last().text.startsWith("Could not copy loader file:\n"));
    EXPECT_EQ(readBytes(kept), "def kept(p):\n    pass\n");
    // A failed copy must not leave a temporary file behind. Hidden entries are included because
    // such a file may have a name that starts with a dot.
    EXPECT_EQ(QDir(loaderDir()).entryList(QDir::Files | QDir::Hidden).filter(".tmp").size(), 0);
}

TEST_F(IntakeDialog, AddFromCode) {
    writeNormalFolder();
    const auto d = open();
    // Cancelled editor: nothing changes.
    d->widgets().list_widget->setCurrentItem(nullptr);
    bool sawTemplate = false;
    d->setEditorRunner([&](CustomLoaderCodeEditorDialog& editor) {
        // With no current row there is no script to open, so the editor must start from the
        // template and without a file path. The flag is checked after the click, which also shows
        // that the callback ran at all.
        sawTemplate = editor._current_code() == QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE) &&
                      !editor.file_path;
        return int(QDialog::Rejected);
    });
    d->widgets().btn_add_from_code->click();
    EXPECT_TRUE(sawTemplate);
    EXPECT_EQ(current(*d), "");

    // A new script saved from the template becomes current by preference.
    d->setEditorRunner([&](CustomLoaderCodeEditorDialog& editor) {
        // The name is given without an ending, and the script is saved as fresh.py.
        editor.name_edit->setText("fresh");
        editor.btn_ok->click();
        return editor.result();
    });
    d->widgets().btn_add_from_code->click();
    EXPECT_TRUE(QFileInfo::exists(QDir(loaderDir()).filePath("fresh.py")));
    EXPECT_EQ(current(*d), "fresh.load_oct");
    EXPECT_TRUE(rows(*d).contains("fresh.load_segmentation"));

    // A saved script whose functions are all marked is listed with none, and kept.
    d->setEditorRunner([&](CustomLoaderCodeEditorDialog& editor) {
        editor.name_edit->setText("hidden");
        editor.editor->setPlainText("#deleted\ndef gone(p):\n    pass\n");
        editor.btn_ok->click();
        return editor.result();
    });
    d->widgets().btn_add_from_code->click();
    EXPECT_EQ(last().title, "Loader Error");
    EXPECT_EQ(last().text, "No loader functions were found in:\n" + QDir(loaderDir()).filePath("hidden.py"));
    EXPECT_TRUE(QFileInfo::exists(QDir(loaderDir()).filePath("hidden.py")));

    // A current script that is not UTF-8 is not opened: a box says why.
    addFromFolder(*d, writeScript("latin.py", "def load_oct(p):\n    pass\n"));
    select(*d, "latin.load_oct");
    // The script had to be valid when it was added, or it would not be listed and could not be
    // selected. Only now does it get a byte that is not UTF-8, so the failure comes when the
    // editor is about to load its text.
    writeScript("latin.py", "# caf\xe9\ndef load_oct(p):\n    pass\n");
    bool opened = false;
    // The callback does nothing but record that it was called: the file has to be refused before
    // the editor is run.
    d->setEditorRunner([&](CustomLoaderCodeEditorDialog&) {
        opened = true;
        return int(QDialog::Rejected);
    });
    d->widgets().btn_add_from_code->click();
    EXPECT_FALSE(opened);
    EXPECT_EQ(last().kind, "critical");
    EXPECT_EQ(last().title, "Load Data Settings");
}

}  // namespace

namespace {

// A left click on the row showing `text`, given to the shown dialog's window
// as the mouse gives it.
void clickRow(IntakeOptions& d, const QString& text) {
    const auto found = d.widgets().list_widget->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    // Works like select() but through a real mouse press, so the dialog must be shown and exposed
    // first. The row's centre is mapped from the viewport to the window that receives the click.
    QWidget* viewport = d.widgets().list_widget->viewport();
    const QPoint centre = d.widgets().list_widget->visualItemRect(found.front()).center();
    QTest::mouseClick(d.windowHandle(), Qt::LeftButton, {}, viewport->mapTo(&d, centre));
}

}  // namespace

TEST_F(IntakeDialog, APreviewReadsTheScriptsTextAndRunsNothing) {
    // The scan imports "counted" once; the import of the next script then
    // times out, which ends the shared loader process with "counted" in it.
    const QString marks = home() + "/imports";
    // Each import appends one "x" to the marks file, so its length counts the imports. The two
    // staticmethod decorators wrap load_octa twice and the last line unwraps it twice, which
    // leaves a plain function whose source begins at its decorators.
    writeScript("counted.py", QStringLiteral("open('%1', 'a').write('x')\n\n"
                                             "def load_oct(file_path):\n    return None\n\n"
                                             "@staticmethod\n@staticmethod\ndef load_octa(file_path):\n    return None\n"
                                             "load_octa = load_octa.__func__.__func__\n")
                                  .arg(marks)
                                  .toUtf8());
    // The loop never ends, so the import can be stopped only by the time limit. The "zz_" prefix
    // sorts the script behind counted.py, which has then been imported already.
    writeScript("zz_hangs.py", "while True:\n    pass\n");
    const auto d = open();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    EXPECT_EQ(rows(*d), (QStringList{"counted.load_oct", "counted.load_octa"}));
    clickRow(*d, "counted.load_octa");
    // The preview starts at the first decorator and stops before the line that unwraps the
    // function, since that line is no longer part of the definition.
    EXPECT_EQ(d->widgets().code_editor->toPlainText(),
              "@staticmethod\n@staticmethod\ndef load_octa(file_path):\n    return None\n");
    clickRow(*d, "counted.load_oct");
    EXPECT_EQ(d->widgets().code_editor->toPlainText(), "def load_oct(file_path):\n    return None\n");
    // Neither preview imported the script again.
    EXPECT_EQ(readBytes(marks), QByteArray("x"));
}

TEST_F(IntakeDialog, AnAssignmentWhoseScriptIsGoneIsMarkedMissing) {
    const QString path = writeScript("reader.py", kTwoLoaders);
    // This second script stays in place and serves as the comparison: its row must show neither
    // the tooltip nor the red colour.
    writeScript("kept.py", "def load_seg(p):\n    return None\n");
    std::shared_ptr<LoaderSettings> record;
    {
        // The first dialog lives in this block alone, so it is gone before the script is deleted.
        // What reaches the second dialog is the record.
        const auto d = open();
        select(*d, "reader.load_oct");
        d->widgets().btn_assign_oct->click();
        select(*d, "kept.load_seg");
        d->widgets().btn_assign_seg->click();
        EXPECT_TRUE(d->widgets().line_edit_oct->toolTip().isEmpty());
        record = d->get_loader_settings();
    }
    ASSERT_TRUE(record);
    ASSERT_TRUE(QFile::remove(path));
    const auto d = open(record);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QLineEdit* oct = d->widgets().line_edit_oct;
    QLineEdit* seg = d->widgets().line_edit_seg;
    // The name of the missing function stays in the field, so the user can see what was assigned;
    // the tooltip and the colour carry the warning.
    EXPECT_EQ(oct->text(), "reader.load_oct");
    EXPECT_TRUE(oct->toolTip().startsWith("Missing: 'reader.load_oct' is no longer among the loader scripts"))
        << oct->toolTip().toStdString();
    EXPECT_TRUE(seg->toolTip().isEmpty());
    // The missing one is drawn in red, the one still there is not.
    EXPECT_GT(pixelsNear(oct->grab().toImage(), QColor(Qt::red), 60), 10);
    EXPECT_EQ(pixelsNear(seg->grab().toImage(), QColor(Qt::red), 60), 0);
    // Clearing the row clears the mark.
    QTest::mouseClick(d->widgets().btn_clear_oct, Qt::LeftButton);
    EXPECT_TRUE(oct->toolTip().isEmpty());
}

TEST_F(IntakeDialog, AnAssignmentWhoseScriptIsLeftOutForItsPermissionsSaysSoAndHowToMendIt) {
    const QString path = writeScript("reader.py", kTwoLoaders);
    std::shared_ptr<LoaderSettings> record;
    {
        const auto d = open();
        select(*d, "reader.load_oct");
        d->widgets().btn_assign_oct->click();
        record = d->get_loader_settings();
    }
    ASSERT_TRUE(record);
    // The script keeps its content and name and gains only the group's write permission, so that
    // permission is the sole reason for leaving it out.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteGroup));
    const auto d = open(record);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QLineEdit* oct = d->widgets().line_edit_oct;
    const QString tip = oct->toolTip();
    // The script still exists, so the tooltip must differ from the one for a deleted script: it
    // names the file, gives the reason, and offers the chmod command with the full path. The
    // wording about a removed or renamed script would mislead here and must not appear.
    EXPECT_TRUE(tip.startsWith("Missing: 'reader.load_oct' is not among the loader scripts: its script reader.py was left out.\n"))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("can be changed by other users, so it is not run")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("chmod go-w '" + path + "'")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("removed or renamed")) << tip.toStdString();
    EXPECT_GT(pixelsNear(oct->grab().toImage(), QColor(Qt::red), 60), 10);
}
