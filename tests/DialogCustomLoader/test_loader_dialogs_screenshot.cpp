// Screenshots of the load-data settings dialog and the loader code editor
// on a real display (Xvfb), saved under the test artifacts for a look by
// eye. The checks: the list shows every function, and the previews are
// coloured by the Python highlighting (keywords, strings, comments).

#include "screen_pixels.h"
#include "loader_dialog_fixture.h"

#include "qorvex/widgets/highlighter.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

namespace {


// TEST_ARTIFACTS_DIR picks the folder and the system temp folder stands in when it is unset.
// mkpath makes missing parents and also succeeds when the folder is there, so a caller can save to
// the returned path at once.
QString artifact(const QString& name) {
    const QString dir = qEnvironmentVariable("TEST_ARTIFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Takes the colour from the highlighter that hangs below the document, so the pixel checks follow
// a change of the colour scheme. Without a highlighter the result is an invalid QColor, not a
// crash.
QColor colourOf(QPlainTextEdit* edit, const QString& kind) {
    auto* highlighter = edit->document()->findChild<qorvex::Highlighter*>();
    return highlighter ? highlighter->formatOf(kind).foreground().color() : QColor();
}

class Screenshots : public LoaderDialogTest {};

TEST_F(Screenshots, SettingsDialog) {
    // The script carries a decorator, a docstring and several keywords, because the pixel checks
    // below need each of these kinds in the preview.
    writeScript("reader.py", R"PY(import numpy as np

HEADER = 32  # bytes before the samples


def logged(function):
    return function


@logged
def load_oct(file_path):
    """Reads a volume stored A-scan by A-scan."""
    samples = np.fromfile(file_path, dtype="<u2", offset=HEADER)
    return samples.reshape(4, 20, 48).transpose(0, 2, 1)


def load_segmentation(file_path):
    return None
)PY");
    writeScript("Beta.py", "def A(p):\n    return None\n\ndef load_data(p):\n    return 0x1F\n");
    const auto d = open();
    // The size is asserted before front() is used, since front() on an empty list is undefined.
    const auto rowsFound = d->widgets().list_widget->findItems("reader.load_oct", Qt::MatchExactly);
    ASSERT_EQ(rowsFound.size(), 1);
    d->widgets().list_widget->setCurrentItem(rowsFound.front());
    d->widgets().btn_assign_oct->click();
    d->widgets().line_edit_oct_filter->setText("*.img");
    d->show();
    // Grabbing waits for the window to be exposed and for queued events to run, so layout and
    // painting are done when the picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QApplication::processEvents();

    const QImage shot = d->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifact("load_data_settings.png")));
    // Lines come sorted by script and then by function: load_oct stands before logged although the
    // file defines logged first.
    EXPECT_EQ(rows(*d), (QStringList{"Beta.A", "Beta.load_data", "reader.load_oct", "reader.load_segmentation", "reader.logged"}));

    const QImage preview = d->widgets().code_editor->viewport()->grab().toImage();
    // Smooth glyph edges blend into the background, so the checks ask for a low minimum of pixels
    // close to the colour and not for an exact count.
    EXPECT_GT(pixelsNear(preview, colourOf(d->widgets().code_editor, "keyword"), 24), 10);     // def, return
    EXPECT_GT(pixelsNear(preview, colourOf(d->widgets().code_editor, "string"), 24), 10);      // the docstring
    EXPECT_GT(pixelsNear(preview, colourOf(d->widgets().code_editor, "decorator"), 24), 5);    // @logged
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(Screenshots, CodeEditor) {
    // The added tail puts a comment with quotes and a number at the very end. The quotes must not
    // turn that part of the comment into a string.
    CustomLoaderCodeEditorDialog editor(nullptr, QString::fromUtf8(script_home::DEFAULT_LOADER_TEMPLATE) +
                                                     "\n# a comment with \"quotes\" that stay a comment\n"
                                                     "SCALE = 2.5e3\n");
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QApplication::processEvents();
    const QImage shot = editor.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifact("loader_code_editor.png")));

    const QImage text = editor.editor->viewport()->grab().toImage();
    EXPECT_GT(pixelsNear(text, colourOf(editor.editor, "string"), 24), 50);  // the long docstring
    // Scrolled to the end: the comment, the number and the last function.
    editor.editor->moveCursor(QTextCursor::End);
    // A viewport grab shows just the visible part, so the tail has to be scrolled in before the
    // second picture.
    editor.editor->ensureCursorVisible();
    QApplication::processEvents();
    const QImage end = editor.editor->viewport()->grab().toImage();
    EXPECT_GT(pixelsNear(end, colourOf(editor.editor, "comment"), 24), 10);
    EXPECT_GT(pixelsNear(end, colourOf(editor.editor, "keyword"), 24), 10);
    EXPECT_GT(pixelsNear(end, colourOf(editor.editor, "number"), 24), 3);
    EXPECT_TRUE(end.save(artifact("loader_code_editor_end.png")));
}

}  // namespace
