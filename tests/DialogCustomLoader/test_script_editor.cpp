// The loader code editor: its widgets, the Save name rules, Test, and saving
// into the loader folder (new, over another script with and without the
// question, failures that keep the editor open).

#include "loader_dialog_fixture.h"

#include "utils/script_catalog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

namespace {

using Editor = CustomLoaderCodeEditorDialog;

// Lists the temporary folders by name pattern, hidden ones included. A set is returned so that
// comparing two snapshots does not depend on the order of the listing.
QSet<QString> testFolders() {
    const QStringList names = QDir(QDir::tempPath()).entryList({"qorvex_loader_test_*"}, QDir::AllEntries | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

class ScriptEditor : public LoaderDialogTest {};

TEST_F(ScriptEditor, NewScriptStartsFromTheTemplate) {
    // No code and a present but empty string are different optionals, yet both must lead to the
    // template.
    for (const std::optional<QString>& code : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        Editor editor(nullptr, code);
        EXPECT_EQ(editor.windowTitle(), "Custom Data Loader Editor");
        EXPECT_TRUE(editor.isModal());
        EXPECT_EQ(editor.size(), QSize(720, 520));
        EXPECT_EQ(editor._current_code(), QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE));
        EXPECT_EQ(editor.name_edit->text(), "custom_loader");  // text, not only the placeholder
        EXPECT_EQ(editor.name_edit->placeholderText(), "custom_loader");
        EXPECT_EQ(editor.editor->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(editor.editor->font().pointSize(), 10);
        // Either family passes, as the font found depends on the machine.
        EXPECT_TRUE(editor.editor->font().family() == "Consolas" || editor.editor->font().family() == "Courier New");
        EXPECT_FALSE(editor.saved_path);
        EXPECT_FALSE(editor.file_path);
    }
}

TEST_F(ScriptEditor, LayoutPutsTheButtonsFirstAndTheEditorLast) {
    Editor editor;
    auto* layout = qobject_cast<QVBoxLayout*>(editor.layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->contentsMargins(), QMargins(8, 8, 8, 8));
    // The positions checked below are indexes into this layout, so the count is asserted before
    // itemAt() results are used.
    ASSERT_EQ(layout->count(), 4);
    auto* buttons = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->itemAt(0)->widget(), editor.btn_test);
    // The spacer between Test and OK takes the free width and keeps OK and Cancel at the right
    // end.
    EXPECT_TRUE(buttons->itemAt(1)->spacerItem());
    EXPECT_EQ(buttons->itemAt(2)->widget(), editor.btn_ok);
    EXPECT_EQ(buttons->itemAt(3)->widget(), editor.btn_cancel);
    auto* nameRow = qobject_cast<QHBoxLayout*>(layout->itemAt(1)->layout());
    ASSERT_TRUE(nameRow);
    EXPECT_EQ(qobject_cast<QLabel*>(nameRow->itemAt(0)->widget())->text(), "Save name:");
    EXPECT_EQ(nameRow->itemAt(1)->widget(), editor.name_edit);
    auto* hint = qobject_cast<QLabel*>(layout->itemAt(2)->widget());
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Change Save name if you want a different file name.");
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(layout->itemAt(3)->widget(), editor.editor);
    // With a stretch of 1 the text area is what grows when the dialog gets taller.
    EXPECT_EQ(layout->stretch(3), 1);
    EXPECT_EQ(editor.btn_test->text(), "Test");
    EXPECT_EQ(editor.btn_ok->text(), "OK");
    EXPECT_EQ(editor.btn_cancel->text(), "Cancel");
}

TEST_F(ScriptEditor, SaveNameComesFromTheEditedFile) {
    // The last extension goes and the rest is kept as it stands: archive.tar.gz gives archive.tar,
    // and the blank in My Reader stays. Turning the name into a module name is a later step,
    // covered by the normalising tests.
    const struct {
        QString path;
        QString saveName;
    } cases[] = {{"/x/my_reader.py", "my_reader"}, {"/x/My Reader.py", "My Reader"}, {"/x/archive.tar.gz", "archive.tar"}};
    for (const auto& c : cases) {
        // Passing a path without code fills in the name but not the text: the editor shows the
        // template and leaves reading the file to its caller.
        Editor editor(nullptr, std::nullopt, c.path);  // the file need not exist
        EXPECT_EQ(editor.name_edit->text(), c.saveName);
        EXPECT_EQ(editor._current_code(), QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE));
        EXPECT_EQ(editor.file_path, c.path);
    }
    // Blank text is not empty text, so the template does not replace it. Compare the empty string
    // in the template test.
    Editor blank(nullptr, QStringLiteral("   \n"));
    EXPECT_EQ(blank._current_code(), "   \n");  // blank text is shown as given
}

TEST(ScriptEditorNames, NormalisedBaseNames) {
    // The typed name becomes a name Python can import. Outer blanks, folders and the last
    // extension are dropped first, then remaining dots, blanks and backslashes turn into
    // underscores: archive.tar.gz becomes archive.tar and then archive_tar. A keyword such as
    // class gets a trailing underscore, and 1st gets a leading x because an identifier cannot
    // start with a digit. Blank input stays empty, which saving treats as a missing name.
    const struct {
        QString typed, base;
    } cases[] = {{"", ""},
                 {"  ", ""},
                 {"my loader.py", "my_loader"},
                 {"some/dir/name.py", "name"},
                 {"archive.tar.gz", "archive_tar"},
                 {".", "x"},
                 {".py", "_py"},
                 {"a.", "a_"},
                 {"class", "class_"},
                 {"1st", "x1st"},
                 {"back\\slash", "back_slash"},
                 {" padded.py ", "padded"}};
    // The typed text is added to a failure message, since the loop would otherwise not tell which
    // case broke.
    for (const auto& c : cases) EXPECT_EQ(normalized_loader_base_name(c.typed), c.base) << c.typed.toStdString();
}

TEST_F(ScriptEditor, TestModuleNameFallsBackToCustomLoader) {
    Editor editor;
    // A blank name has an empty base name, but Test still needs a module name to import the code
    // under, hence the fallback. Saving has no such fallback and refuses the blank name.
    editor.name_edit->setText("  ");
    EXPECT_EQ(editor._normalized_base_name(), "");
    EXPECT_EQ(editor._test_module_name(), "custom_loader");
    editor.name_edit->setText("my loader.py");
    EXPECT_EQ(editor._test_module_name(), "my_loader");
}

TEST_F(ScriptEditor, TestReportsEachKindOfScript) {
    // Each row gives the code, the kind of box and its full text. Runtime errors and sys.exit must
    // both end as a message, so a script that exits cannot take the application down with it.
    const struct {
        const char* name;
        QString code;
        bool ok;
        QString message;
    } cases[] = {
        {"template", QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE), true,
         "Loader test succeeded.\n\nModule: custom_loader\nAvailable functions:\n  - load_oct, load_octa, load_segmentation"},
        {"sorted", "def zeta(p):\n    pass\ndef alpha(p):\n    pass\ndef beta(p):\n    pass\n", true,
         "Loader test succeeded.\n\nModule: custom_loader\nAvailable functions:\n  - alpha, beta, zeta"},
        {"syntax error", QString::fromUtf8(kSyntaxError), false,
         "Syntax error on line 1: expected ':'\n  def load_oct(file_path)\n                         ^"},
        {"runtime error", "raise ValueError('broken header table')\ndef load_oct(p):\n    pass\n", false,
         "Failed to import loader:\nValueError: broken header table"},
        {"missing package", "import no_such_package_here\ndef load_oct(p):\n    pass\n", false,
         "Failed to import loader:\nModuleNotFoundError: No module named 'no_such_package_here'"},
        {"exit", "import sys\nsys.exit(3)\n", false, "Failed to import loader:\nSystemExit: 3"},
        {"no functions", "x = 1\n", false, QString::fromLatin1(script_catalog::NO_FUNCTIONS_MESSAGE)},
        {"blank", " \n\t\n", false, "Loader code is empty."},
        // Test imports the script and lists its functions without calling
        // them: a function that returns the wrong thing passes here and
        // fails when Load Data calls it.
        {"wrong return", "def load_oct(file_path):\n    return 'not a volume'\n", true,
         "Loader test succeeded.\n\nModule: custom_loader\nAvailable functions:\n  - load_oct"},
    };
    // Folders left from earlier runs are part of this snapshot, so they do not disturb the
    // comparison after the loop.
    const QSet<QString> before = testFolders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor keeps the default save name, which is why the success texts name the
        // module custom_loader.
        Editor editor(nullptr, c.code);
        prompter.calls.clear();
        editor.btn_test->click();
        ASSERT_EQ(prompter.calls.size(), 1u);
        EXPECT_EQ(last().kind, c.ok ? "information" : "warning");
        EXPECT_EQ(last().title, "Test Loader");
        EXPECT_EQ(last().text, c.message);
        EXPECT_EQ(last().parent, &editor);
        EXPECT_FALSE(editor.saved_path);
        // A QDialog starts with the result Rejected, so this value shows that Test did not accept
        // the dialog.
        EXPECT_EQ(editor.result(), QDialog::Rejected);  // still open, nothing decided
    }
    EXPECT_EQ(testFolders(), before);  // every temporary folder is gone
    // Test must not write to the loader folder either. Hidden entries are listed too, so a
    // leftover under a dot name would also show.
    EXPECT_TRUE(QDir(loaderDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(ScriptEditor, OkSavesANewScriptAndAccepts) {
    Editor editor(nullptr, QString::fromUtf8(kTwoLoaders));
    editor.name_edit->setText("my loader.py");
    editor.btn_ok->click();
    // Saving can ask about a failing script and about an existing target. This script imports and
    // the target is new, so neither question comes up.
    EXPECT_TRUE(prompter.calls.empty());
    const QString target = QDir(loaderDir()).filePath("my_loader.py");
    EXPECT_EQ(editor.saved_path, target);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // The bytes are compared, so a change of line ends or encoding on the way to disk would fail
    // here.
    EXPECT_EQ(readBytes(target), kTwoLoaders);
}

TEST_F(ScriptEditor, SavingOverAnotherScriptAsksFirst) {
    const QString existing = writeScript("reader.py", "def old(p):\n    pass\n");
    // No has to come first: it leaves the old script in place, and the Yes round then needs that
    // script to be asked about again.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        Editor editor(nullptr, QString::fromUtf8(kTwoLoaders));
        editor.name_edit->setText("reader");
        prompter.calls.clear();
        // The answers are set afresh for each round, so the box meets exactly the answer under
        // test.
        prompter.questionAnswers = {answer};
        editor.btn_ok->click();
        ASSERT_EQ(prompter.count("question"), 1);
        EXPECT_EQ(last().title, "Overwrite Loader");
        EXPECT_EQ(last().text, "A loader named 'reader.py' already exists.\n\nOverwrite it?");
        if (answer == QMessageBox::No) {
            EXPECT_EQ(readBytes(existing), "def old(p):\n    pass\n");
            EXPECT_FALSE(editor.saved_path);
            EXPECT_EQ(editor.result(), QDialog::Rejected);
        } else {
            EXPECT_EQ(readBytes(existing), kTwoLoaders);
            EXPECT_EQ(editor.saved_path, existing);
            EXPECT_EQ(editor.result(), QDialog::Accepted);
        }
    }
}

TEST_F(ScriptEditor, AScriptOpenedWithItsTextIsSavedOverWithoutAQuestion) {
    const QString path = writeScript("reader.py", kTwoLoaders);
    const QString link = QDir(home()).filePath("link_to_reader.py");
    ASSERT_TRUE(QFile::link(path, link));
    // Both rounds write to the same file, first opened under its own path and then through a
    // symbolic link. In the second round the target path differs from the opened path as text, so
    // the editor has to see that both lead to one file, or it would ask.
    for (const QString& opened : {path, link}) {
        Editor editor(nullptr, QString::fromUtf8(readBytes(path)), opened);
        // The link round starts with the save name link_to_reader. Without the change to reader on
        // the next line it would save a new script beside the old one.
        EXPECT_EQ(editor.name_edit->text(), QFileInfo(opened).completeBaseName());
        editor.name_edit->setText("reader");
        editor.editor->appendPlainText("# edited");
        prompter.calls.clear();
        editor.btn_ok->click();
        EXPECT_TRUE(prompter.calls.empty()) << opened.toStdString();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_TRUE(readBytes(path).endsWith("# edited"));
    }
}

TEST_F(ScriptEditor, AScriptOpenedWithoutItsTextAsksBeforeItIsReplaced) {
    // The editor could not read the script and shows the template: saving
    // it under the script's own name must not replace the script unasked.
    const QString path = writeScript("reader.py", kTwoLoaders);
    // A path with no code stands for a script whose text is not in the editor. Compare the test
    // above, where passing the text along removes the question.
    Editor editor(nullptr, std::nullopt, path);
    // No answer is scripted here, and an unanswered question must count as a refusal: the file
    // keeps its bytes and the editor stays undecided.
    editor.btn_ok->click();
    ASSERT_EQ(prompter.count("question"), 1);
    EXPECT_EQ(last().title, "Overwrite Loader");
    EXPECT_EQ(readBytes(path), kTwoLoaders);
    EXPECT_EQ(editor.result(), QDialog::Rejected);
}

TEST_F(ScriptEditor, AFailingScriptIsSavedOnlyWhenTheUserSaysSo) {
    // No comes first so that broken.py does not exist yet when its absence is checked.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        Editor editor(nullptr, QString::fromUtf8(kSyntaxError));
        editor.name_edit->setText("broken");
        prompter.calls.clear();
        prompter.questionAnswers = {answer};
        editor.btn_ok->click();
        // At least one call is required before calls[0] is read.
        ASSERT_GE(prompter.calls.size(), 1u);
        EXPECT_EQ(prompter.calls[0].kind, "question");
        EXPECT_EQ(prompter.calls[0].title, "Save Loader");
        // The question is built from the same failure text that Test would show, followed by the
        // request to save anyway.
        EXPECT_TRUE(prompter.calls[0].text.startsWith("Syntax error on line 1: "));
        EXPECT_TRUE(prompter.calls[0].text.endsWith("\n\nSave this loader anyway?"));
        const QString target = QDir(loaderDir()).filePath("broken.py");
        EXPECT_EQ(QFileInfo::exists(target), answer == QMessageBox::Yes);
        EXPECT_EQ(editor.result(), answer == QMessageBox::Yes ? QDialog::Accepted : QDialog::Rejected);
    }
    // After Yes the broken text is stored as typed, without any repair.
    EXPECT_EQ(readBytes(QDir(loaderDir()).filePath("broken.py")), kSyntaxError);
}

TEST_F(ScriptEditor, AnEmptySaveNameIsRefused) {
    {
        // A valid script with a blank name gives a single box: the script check passes silently
        // and the name check stops the save.
        Editor editor(nullptr, QString::fromUtf8(kTwoLoaders));
        editor.name_edit->setText("   ");
        editor.btn_ok->click();
        ASSERT_EQ(prompter.calls.size(), 1u);
        EXPECT_EQ(last().kind, "warning");
        EXPECT_EQ(last().title, "Save Name Required");
        EXPECT_EQ(last().text, "Enter a loader base name.");
        EXPECT_EQ(editor.result(), QDialog::Rejected);
    }
    prompter.calls.clear();
    // A lone line break is kept as the text, because it is not empty, but it counts as no code
    // when the script is checked. Both checks therefore fail, which makes their order visible.
    Editor failing(nullptr, QStringLiteral("\n"));
    failing.name_edit->clear();
    prompter.questionAnswers = {QMessageBox::Yes};
    // The script question comes first and the name warning second. Agreeing to save a failing
    // script does not get past the name rule, so no file appears.
    failing.btn_ok->click();
    ASSERT_EQ(prompter.calls.size(), 2u);
    EXPECT_EQ(prompter.calls[0].title, "Save Loader");
    EXPECT_EQ(prompter.calls[0].text, "Loader code is empty.\n\nSave this loader anyway?");
    EXPECT_EQ(prompter.calls[1].title, "Save Name Required");
    EXPECT_TRUE(QDir(loaderDir()).entryList(QDir::Files).isEmpty());
}

TEST_F(ScriptEditor, AFailedSaveSaysSoAndKeepsTheEditorOpen) {
    // The target is a folder.
    ASSERT_TRUE(QDir(loaderDir()).mkdir("taken.py"));
    Editor editor(nullptr, QString::fromUtf8(kTwoLoaders));
    editor.name_edit->setText("taken");
    editor.btn_ok->click();
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(last().kind, "critical");
    EXPECT_EQ(last().title, "Save Failed");
    EXPECT_TRUE(last().text.startsWith("Could not save loader file:\n"));
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    EXPECT_FALSE(editor.saved_path);

    // The loader folder cannot be made: a file stands where it belongs.
    ASSERT_TRUE(QDir(home()).rename(".qorvex", "moved"));
    writeScript(".qorvex", "not a folder", home());
    prompter.calls.clear();
    // The editor from the first failure is used again: a failed save has to leave it able to try
    // once more.
    editor.name_edit->setText("fresh");
    editor.btn_ok->click();
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(last().kind, "critical");
    EXPECT_EQ(last().title, "Save Failed");
    EXPECT_TRUE(last().text.startsWith("Could not save loader file:\n"));
    EXPECT_EQ(editor.result(), QDialog::Rejected);
}

TEST_F(ScriptEditor, EnterInTheSaveNameRunsTestAndKeepsTheEditorOpen) {
    Editor editor(nullptr, QString::fromUtf8(kTwoLoaders));
    editor.show();
    // Keyboard focus needs a window that is really on screen, so the test waits before it sets the
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.name_edit->setFocus();
    // A line edit does not consume Return, so it reaches the dialog, which clicks its default
    // button. That has to be Test, because with OK a Return after typing the name would save and
    // close.
    QTest::keyClick(editor.name_edit, Qt::Key_Return);
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(last().title, "Test Loader");
    EXPECT_TRUE(editor.isVisible());
    EXPECT_FALSE(editor.saved_path);
    EXPECT_TRUE(QDir(loaderDir()).entryList(QDir::Files).isEmpty());
}

}  // namespace
