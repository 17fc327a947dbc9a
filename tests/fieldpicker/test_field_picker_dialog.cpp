// The field picker dialog with real widgets and real files: opening with a
// preset path, typing, pasting and browsing paths, the three lists, OK and
// Cancel.
#include "picker_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/plot/plot_options.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

namespace {

using namespace picker_test;

const QString kInvalid = QStringLiteral("Invalid file");
const QString kUnsupported = QStringLiteral("Unsupported file format. Please select a .qvd or .mat file.");

// What the host's mat reader says of `path`.
QString matReaderError(const QString& path) {
    // The expected text is taken from the reader itself, so the tests demand that the dialog
    // passes it on unchanged without fixing its wording here. A file that reads without error
    // fails the test, as the case would then prove nothing.
    try {
        qorvex::FileIO::read_mat_file(path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    ADD_FAILURE() << "the mat reader accepted " << path.toStdString();
    return QString();
}

TEST_F(PickerTest, PresetMatFileIsListedWhenTheConstructorReturns) {
    const QString path = writeNestedMat();
    // The parent is declared first and so destroyed last. In the other order the parent would try
    // to delete a dialog that lives on the stack.
    QWidget parent;
    LoadGroupDataClass dialog(&parent, path, readers.readers());
    EXPECT_EQ(dialog.parent(), &parent);
    EXPECT_EQ(dialog.parentWindow, &parent);
    EXPECT_EQ(dialog.filePath, path);
    EXPECT_TRUE(prompter.calls.empty());
    // One read for one preset. The comparison below reads the file directly and does not go
    // through the counting readers.
    EXPECT_EQ(readers.matPaths, QStringList{path});
    ASSERT_TRUE(dialog.dataset);
    EXPECT_TRUE(*dialog.dataset == Value(qorvex::FileIO::read_mat_file(path)));
    EXPECT_EQ(lines(dialog.ui->listView_source_oct), nestedMatLines());
    // One model behind all three lists, each with its own selection.
    EXPECT_EQ(dialog.ui->listView_source_octa->model(), dialog.ui->listView_source_oct->model());
    EXPECT_EQ(dialog.ui->listView_source_seg->model(), dialog.ui->listView_source_oct->model());
    // A shared selection model would make a click in one list move the highlight in the other two.
    EXPECT_NE(dialog.ui->listView_source_octa->selectionModel(), dialog.ui->listView_source_oct->selectionModel());
    EXPECT_FALSE(dialog.selected_oct_data || dialog.selected_octa_data || dialog.selected_seg_data);
    // Loading the picker sets the plot views' dark background.
    EXPECT_EQ(qorvex::plot::defaultBackground(), QColor(0x15, 0x15, 0x15, 0x3c));
}

TEST_F(PickerTest, EmptyPresetReadsNothingAndSetsNoModel) {
    const auto dialog = open();
    EXPECT_TRUE(prompter.calls.empty());
    EXPECT_EQ(readers.calls(), 0);
    EXPECT_FALSE(dialog->dataset);
    // Before any file there is no string list model at all. Emptying a path later is different: it
    // leaves empty models behind.
    EXPECT_EQ(qobject_cast<QStringListModel*>(dialog->ui->listView_source_oct->model()), nullptr);
    EXPECT_TRUE(dialog->filePath.isEmpty());
}

TEST_F(PickerTest, PresetMissingFileShowsInvalidFileDuringConstruction) {
    const QString missing = file("missing.mat");
    LoadGroupDataClass dialog(nullptr, missing, readers.readers());
    // The box is shown from within the constructor, so it already has the dialog as parent while
    // the dialog itself is not visible yet.
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].kind, "critical");
    EXPECT_EQ(prompter.calls[0].title, "Error");
    EXPECT_EQ(prompter.calls[0].text, kInvalid);
    EXPECT_EQ(prompter.calls[0].parent, &dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.dataset);
    // Existence is checked before a reader is chosen, so a missing file costs no read.
    EXPECT_EQ(readers.calls(), 0);
}

TEST_F(PickerTest, ChoosingThroughTheThreeLists) {
    const auto vars = nestedMatVariables();
    const auto dialog = open(writeNestedMat());
    auto* ui = dialog->ui.get();
    // Row numbers count the lines of nestedMatLines() from 0, nested lines included: seg is the
    // ninth line and so row 8, and width_mm, two levels deep, is row 5.
    const int octRow = 0, octaRow = 1, segRow = 8, scanWidthRow = 5;

    clickRow(ui->listView_source_oct, octRow);
    // Asserted before the dereference below, since an empty optional must not be read.
    ASSERT_TRUE(dialog->selected_oct_data);
    EXPECT_TRUE(*dialog->selected_oct_data == vars.at("oct"));
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
    // A pick in one list fills that list's value and field and leaves the other two alone.
    EXPECT_FALSE(dialog->selected_octa_data || dialog->selected_seg_data);
    EXPECT_TRUE(ui->lineEdit_octa_field->text().isEmpty() && ui->lineEdit_seg_field->text().isEmpty());

    clickRow(ui->listView_source_octa, octaRow);
    ASSERT_TRUE(dialog->selected_octa_data);
    EXPECT_TRUE(*dialog->selected_octa_data == vars.at("octa"));
    EXPECT_EQ(ui->lineEdit_octa_field->text(), "octa");
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");

    // A whole sub-dictionary can be a pick.
    clickRow(ui->listView_source_seg, segRow);
    ASSERT_TRUE(dialog->selected_seg_data);
    EXPECT_TRUE(*dialog->selected_seg_data == vars.at("seg"));
    EXPECT_EQ(ui->lineEdit_seg_field->text(), "seg");

    // A nested single value, picked again over the earlier OCTA pick.
    clickRow(ui->listView_source_octa, scanWidthRow);
    ASSERT_TRUE(dialog->selected_octa_data);
    EXPECT_TRUE(*dialog->selected_octa_data == Value(6.0));
    // The field shows the keys from the top level down, joined with dots, while the list line
    // itself shows just the last key and its value.
    EXPECT_EQ(ui->lineEdit_octa_field->text(), "meta.scan.width_mm");
    EXPECT_TRUE(*dialog->selected_oct_data == vars.at("oct"));
    EXPECT_TRUE(*dialog->selected_seg_data == vars.at("seg"));

    // Each list keeps its own selection; moving with the keyboard picks nothing.
    EXPECT_EQ(ui->listView_source_oct->currentIndex().row(), octRow);
    EXPECT_EQ(ui->listView_source_seg->currentIndex().row(), segRow);
    ui->listView_source_oct->setFocus();
    // The key moves the current row to octa, but the pick stays with oct: choosing needs a click,
    // so walking through a list cannot change the result.
    QTest::keyClick(ui->listView_source_oct, Qt::Key_Down);
    EXPECT_EQ(ui->listView_source_oct->currentIndex().row(), octRow + 1);
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
    EXPECT_TRUE(*dialog->selected_oct_data == vars.at("oct"));
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(PickerTest, PathChangesToValidInvalidAndMissingFiles) {
    const QString start = file("start.qvd");
    QDir(m_dir.path()).mkdir("folder");
    // The name has an accepted extension but leads to a folder, so it passes the checks on the
    // name and fails in the reader.
    QDir(m_dir.path()).mkdir("folder.mat");
    const QString nested = writeNestedMat();
    const QString upper = writeNestedMat("UPPER.MAT");
    const QString qvd = file("scan.Qvd");
    // Written to both start.qvd and scan.Qvd, which is why Kept and Qvd share their expected
    // values further down.
    const ValueDict qvdContent{{"volume", ramp<std::int16_t>({2, 3, 4})}, {"info", ValueDict{{"n", 3}}}};
    qorvex::FileIO::write_qvd_file(qvd, qvdContent);
    qorvex::FileIO::write_qvd_file(start, qvdContent);
    const QStringList qvdLines{"volume [array int16, (2, 3, 4)]", "🗄️ info [dict, 1 items]", "└── 🔢 n [int, 3]"};
    const QString bareArrayQvd = file("bare.qvd");
    qorvex::FileIO::write_qvd_file(bareArrayQvd, ramp<float>({2, 2}));
    const QString text = writeBytes("notes.txt", "hello");
    const QString corrupt = writeBytes("corrupt.mat", QByteArray(256, 'z'));
    // The leading dot belongs to the name, so this file has no extension and is refused as
    // unsupported in spite of how it looks.
    const QString dotMat = writeBytes(".mat", "x");
    // Opening a pipe for reading blocks until someone writes to it. A dialog that handed it to the
    // reader would hang the test, so it must be refused before that.
    const QString fifo = file("pipe.mat");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);

    // Dataset and lists are tracked apart because they can differ: after some failures the old
    // lines stay on screen although no dataset is held any more.
    enum class Lists { Kept, Nested, Qvd };
    enum class Data { None, Kept, Nested, Qvd };
    // The stage of the failure decides what is left. A path refused before reading clears the
    // dataset, a reader that throws leaves the old one, and a file that reads well but holds no
    // dictionary clears it again. In all of these failures the lists keep their lines.
    const struct {
        const char* name;
        QString path;
        QString error;  // empty: no box
        Data data;
        Lists lists;
        int reads;
    } rows[] = {
        {"nested mat file", nested, "", Data::Nested, Lists::Nested, 1},
        {"upper-case .MAT goes to the mat reader", upper, "", Data::Nested, Lists::Nested, 1},
        {"mixed-case .Qvd goes to the qvd reader", qvd, "", Data::Qvd, Lists::Qvd, 1},
        {"missing file", file("missing.mat"), kInvalid, Data::None, Lists::Kept, 0},
        {"missing folder", file("nowhere/x.qvd"), kInvalid, Data::None, Lists::Kept, 0},
        {"text file", text, kUnsupported, Data::None, Lists::Kept, 0},
        {"folder without extension", file("folder"), kUnsupported, Data::None, Lists::Kept, 0},
        {"a name that is only the extension", dotMat, kUnsupported, Data::None, Lists::Kept, 0},
        {"folder named like a mat file reaches the reader", file("folder.mat"), matReaderError(file("folder.mat")), Data::Kept, Lists::Kept, 1},
        {"corrupt mat file", corrupt, matReaderError(corrupt), Data::Kept, Lists::Kept, 1},
        {"qvd file holding no dictionary", bareArrayQvd, "The content of bare.qvd is of type ndarray, not a dictionary of fields.",
         Data::None, Lists::Kept, 1},
        {"a pipe is not read", fifo, kInvalid, Data::None, Lists::Kept, 0},
    };
    const Value nestedValue(nestedMatVariables());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Calls from the row before are dropped, so each row sees its own boxes.
        prompter.calls.clear();
        readers.matPaths.clear();
        readers.qvdPaths.clear();
        // Every row starts from a listed file of a different content.
        const auto dialog = open(start);
        ASSERT_TRUE(dialog->dataset);
        auto* ui = dialog->ui.get();
        // The model is remembered as an object, so the check at the end can tell a list that was
        // left alone from one rebuilt with equal lines.
        QAbstractItemModel* const before = ui->listView_source_oct->model();
        // Opening start.qvd was a read too. Clearing again makes the count cover just the path
        // change below.
        readers.matPaths.clear();
        readers.qvdPaths.clear();

        // Changing the text loads the file within this call, so the checks can follow without
        // waiting for events.
        ui->lineEdit_filename->setText(row.path);

        // The path stays as entered even when it fails, so the user can correct it.
        EXPECT_EQ(ui->lineEdit_filename->text(), row.path);
        EXPECT_EQ(readers.calls(), row.reads);
        const QStringList shown = errors();
        if (row.error.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join("\n").toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0], row.error);
            EXPECT_EQ(prompter.calls[0].title, "Error");
            EXPECT_EQ(prompter.calls[0].parent, dialog.get());
        }
        switch (row.data) {
        case Data::None: EXPECT_FALSE(dialog->dataset); break;
        // The kept dataset and the one read from scan.Qvd have equal content, so one comparison
        // serves both.
        case Data::Kept:
        case Data::Qvd: ASSERT_TRUE(dialog->dataset); EXPECT_TRUE(*dialog->dataset == Value(qvdContent)); break;
        case Data::Nested: ASSERT_TRUE(dialog->dataset); EXPECT_TRUE(*dialog->dataset == nestedValue); break;
        }
        const QStringList expected = row.lists == Lists::Nested ? nestedMatLines() : qvdLines;
        // All three lists are compared, since a load or a failure has to treat them alike.
        for (QListView* view : {ui->listView_source_oct, ui->listView_source_octa, ui->listView_source_seg})
            EXPECT_EQ(lines(view), expected);
        if (row.lists == Lists::Kept) {
            EXPECT_EQ(ui->listView_source_oct->model(), before);
        }
    }
}

TEST_F(PickerTest, FailedAttemptLeavesTheTreeButItsLinesPickNothing) {
    const QString text = writeBytes("notes.txt", "hello");
    const auto dialog = open(writeNestedMat());
    auto* ui = dialog->ui.get();
    clickRow(ui->listView_source_oct, 0);
    ui->lineEdit_filename->setText(text);
    EXPECT_EQ(errors(), QStringList{kUnsupported});
    EXPECT_FALSE(dialog->dataset);
    EXPECT_EQ(lines(ui->listView_source_seg), nestedMatLines());
    // The old lines can still be clicked, but there is no dataset to take a value from. The
    // segmentation list stays without a pick, and the click on row 1 does not replace the oct pick
    // made before the failure.
    clickRow(ui->listView_source_seg, 8);
    clickRow(ui->listView_source_oct, 1);
    EXPECT_FALSE(dialog->selected_seg_data);
    EXPECT_TRUE(ui->lineEdit_seg_field->text().isEmpty());
    ASSERT_TRUE(dialog->selected_oct_data);
    EXPECT_TRUE(*dialog->selected_oct_data == nestedMatVariables().at("oct"));
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
}

TEST_F(PickerTest, ReaderFailureLeavesDatasetAndListsAndShowsItsText) {
    const QString path = writeNestedMat();
    // The first read goes through, so the dialog has a file listed, and from the second on the
    // reader throws.
    int calls = 0;
    const auto host = GroupFileReaders::host();
    // The lambda refers to the local counter and host readers, which live longer than the dialog
    // because they are declared before it.
    GroupFileReaders failing{[&](const QString& p) -> Value {
                                 if (++calls > 1) throw qorvex::HostError(QStringLiteral("cannot read <b>%1</b>").arg(p));
                                 return host.read_mat_file(p);
                             },
                             host.read_qvd_file};
    LoadGroupDataClass dialog(nullptr, path, failing);
    ASSERT_TRUE(dialog.dataset);
    QAbstractItemModel* const before = dialog.ui->listView_source_oct->model();
    dialog.ui->lineEdit_filename->setText(writeNestedMat("other.mat"));
    // The text of the error reaches the box with its markup as it is, neither escaped nor
    // shortened.
    EXPECT_EQ(errors(), QStringList{"cannot read <b>" + file("other.mat") + "</b>"});
    ASSERT_TRUE(dialog.dataset);
    EXPECT_TRUE(*dialog.dataset == Value(nestedMatVariables()));
    // A reader that throws must change nothing: same dataset, same model object, same lines.
    EXPECT_EQ(dialog.ui->listView_source_oct->model(), before);
    EXPECT_EQ(lines(dialog.ui->listView_source_oct), nestedMatLines());
}

TEST_F(PickerTest, PastedQuotedBackslashPathIsNormalisedAndReadOnce) {
    const QString path = writeNestedMat("my scan.mat");
    QString pasted = path;
    // The steps imitate a path copied from a Windows shell: backslashes, then quotes, then blanks
    // and a tab outside. The dialog has to undo all three.
    pasted.replace('/', '\\');
    pasted = "  \"" + pasted + "\"\t";
    const auto dialog = open();
    auto* edit = dialog->ui->lineEdit_filename;
    edit->setFocus();
    // insert() changes the text in one go, as a paste does. Writing the cleaned path back changes
    // the text again, and that second change must not start a second read.
    edit->insert(pasted);
    EXPECT_EQ(edit->text(), path);  // the blank inside the name stays
    // The cleaned text is shorter than the pasted one, so the cursor has to be placed anew at its
    // end.
    EXPECT_EQ(edit->cursorPosition(), path.size());
    EXPECT_EQ(readers.matPaths, QStringList{path});
    EXPECT_TRUE(prompter.calls.empty());
    EXPECT_EQ(lines(dialog->ui->listView_source_octa), nestedMatLines());

    // Blanks just inside the quotes survive: that names another file.
    prompter.calls.clear();
    // Blanks are trimmed outside the quotes and not again after the quotes are gone. The path
    // therefore keeps a blank at each end, and no such file exists.
    edit->setText("\" " + path + " \"");
    EXPECT_EQ(edit->text(), " " + path + " ");
    EXPECT_EQ(errors(), QStringList{kInvalid});
}

TEST_F(PickerTest, TypingKeyByKeyReadsAtEveryKey) {
    // A short relative name keeps the number of keys small.
    struct CurrentFolder {
        QString previous = QDir::currentPath();
        // Restored in a destructor, so the old folder comes back even when an ASSERT leaves the
        // test early, and before the fixture removes the scratch folder.
        ~CurrentFolder() { QDir::setCurrent(previous); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    writeNestedMat("ab.mat");
    const auto dialog = open();
    auto* edit = dialog->ui->lineEdit_filename;
    edit->setFocus();
    const QString typed = "ab.mat";
    for (int i = 0; i < typed.size(); ++i) {
        // Cleared before each key, so after the loop the call list belongs to the last key alone.
        prompter.calls.clear();
        QTest::keyClick(edit, typed[i].toLatin1());
        // Handling the text after each key must not move the cursor, or the next key would land in
        // the wrong place.
        EXPECT_EQ(edit->cursorPosition(), i + 1);
        // The five beginnings a, ab, ab., ab.m and ab.ma name no file and each shows one box. The
        // sixth key completes the name.
        if (i + 1 < typed.size()) {
            EXPECT_EQ(errors(), QStringList{kInvalid}) << i;
        }
    }
    EXPECT_TRUE(prompter.calls.empty());
    // The path reaches the reader as typed, relative and not expanded, and just one of the six
    // keys led to a read.
    EXPECT_EQ(readers.matPaths, QStringList{"ab.mat"});
    EXPECT_EQ(lines(dialog->ui->listView_source_oct), nestedMatLines());
    // A blank typed at the end goes at once and reads the file again.
    QTest::keyClick(edit, Qt::Key_Space);
    // The blank is removed and the text is back to what it was, with the cursor behind the last
    // letter. The key still counts as a change, hence the second read.
    EXPECT_EQ(edit->text(), "ab.mat");
    EXPECT_EQ(edit->cursorPosition(), 6);
    EXPECT_EQ(readers.matPaths.size(), 2);
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(PickerTest, EmptyingThePathEmptiesTheListsAndKeepsThePicks) {
    const auto dialog = open(writeNestedMat());
    auto* ui = dialog->ui.get();
    clickRow(ui->listView_source_oct, 0);
    clickRow(ui->listView_source_seg, 9);
    // A QPointer turns null when its object is deleted, so the release of the old model can be
    // checked without touching freed memory.
    const QPointer<QAbstractItemModel> listed = ui->listView_source_oct->model();
    // Blank text is cleaned to an empty path, which is no error: no box appears, but the dataset
    // goes and the lists are emptied. The second round starts from an empty path already.
    for (const QString blank : {"   ", "\t"}) {
        ui->lineEdit_filename->setText(blank);
        EXPECT_TRUE(ui->lineEdit_filename->text().isEmpty());
        EXPECT_FALSE(dialog->dataset);
        QAbstractItemModel* const models[] = {ui->listView_source_oct->model(), ui->listView_source_octa->model(),
                                              ui->listView_source_seg->model()};
        for (auto* m : models) {
            ASSERT_TRUE(qobject_cast<QStringListModel*>(m));
            EXPECT_EQ(m->rowCount(), 0);
        }
        // Unlike after a load, where one model serves all lists, each emptied list has a model of
        // its own.
        EXPECT_NE(models[0], models[1]);
        EXPECT_NE(models[1], models[2]);
    }
    EXPECT_TRUE(listed.isNull()) << "a model no list shows is released";
    EXPECT_TRUE(prompter.calls.empty());
    // Picks are values held by the dialog and not references into the lists, so they outlive both
    // dataset and model.
    ASSERT_TRUE(dialog->selected_oct_data && dialog->selected_seg_data);
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
    EXPECT_EQ(ui->lineEdit_seg_field->text(), "seg.ILM");
    EXPECT_TRUE(*dialog->selected_seg_data == nestedMatVariables().at("seg").asDict().at("ILM"));
}

TEST_F(PickerTest, ReadingAnotherFileKeepsThePicksOfTheFirst) {
    const QString qvd = file("second.qvd");
    // The second file has the key oct as well, with other content, so a pick looked up again by
    // name would show a wrong value.
    qorvex::FileIO::write_qvd_file(qvd, ValueDict{{"oct", ramp<std::uint8_t>({2, 2, 2})}});
    const auto dialog = open(writeNestedMat());
    auto* ui = dialog->ui.get();
    // The OCT list takes the octa line here: a list accepts whatever line is clicked, whatever its
    // key.
    clickRow(ui->listView_source_oct, 1);
    clickRow(ui->listView_source_octa, 3);
    ui->lineEdit_filename->setText(qvd);
    EXPECT_EQ(lines(ui->listView_source_oct), QStringList{"oct [array uint8, (2, 2, 2)]"});
    // The value still comes from the first file although the lists now show the second.
    EXPECT_TRUE(*dialog->selected_oct_data == nestedMatVariables().at("octa"));
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "octa");
    EXPECT_TRUE(*dialog->selected_octa_data == Value("phantom"));
    EXPECT_EQ(ui->lineEdit_octa_field->text(), "meta.device");
    // A new click replaces the pick of this list with the second file's array, while the OCTA pick
    // from the first file stays.
    clickRow(ui->listView_source_oct, 0);
    EXPECT_TRUE(*dialog->selected_oct_data == Value(ramp<std::uint8_t>({2, 2, 2})));
    EXPECT_EQ(ui->lineEdit_oct_field->text(), "oct");
    EXPECT_EQ(ui->lineEdit_octa_field->text(), "meta.device");
}

TEST_F(PickerTest, ModelsNoListShowsAreReleased) {
    const QString path = writeNestedMat();
    const auto dialog = open(path);
    auto* ui = dialog->ui.get();
    // Each round empties the lists and reads the file again, so a model left behind in a round
    // would add up.
    for (int i = 0; i < 6; ++i) {
        ui->lineEdit_filename->setText("");
        ui->lineEdit_filename->setText(path);
    }
    // One read for the preset and one for each of the six rounds. The empty path reads nothing.
    EXPECT_EQ(readers.calls(), 7);
    // Three is the highest number in use at one time, one for each emptied list; a loaded file
    // needs one.
    EXPECT_LE(dialog->findChildren<QStringListModel*>().size(), 3);
    // QAbstractItemView does not delete its old selection model when it gets a new model, so they
    // pile up below the view unless the dialog removes them.
    for (QListView* view : {ui->listView_source_oct, ui->listView_source_octa, ui->listView_source_seg})
        EXPECT_EQ(view->findChildren<QItemSelectionModel*>().size(), 1);
}

TEST_F(PickerTest, BrowsingCancelledOrToTheSameFileReadsNothing) {
    const QString path = writeNestedMat();
    const auto dialog = open();
    auto* ui = dialog->ui.get();

    // With no file queued the prompter acts like a cancelled file box, and the path must stay
    // untouched.
    ui->pushButton_browser->click();  // cancelled: nothing scripted
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].kind, "open");
    EXPECT_EQ(prompter.calls[0].title, "Select file");
    EXPECT_EQ(prompter.calls[0].text, "|Mat file (*.mat);;Qvd file (*.qvd);;All Files (*)");
    EXPECT_TRUE(ui->lineEdit_filename->text().isEmpty());
    EXPECT_EQ(readers.calls(), 0);

    // The queued entry is the chosen path together with the chosen filter.
    prompter.files.push_back({path, "Mat file (*.mat)"});
    ui->pushButton_browser->click();
    EXPECT_EQ(ui->lineEdit_filename->text(), path);
    EXPECT_EQ(readers.matPaths, QStringList{path});
    EXPECT_EQ(lines(ui->listView_source_oct), nestedMatLines());

    // A line edit that is set to the text it already holds sends no textChanged, so the same
    // choice does not read the file again.
    prompter.files.push_back({path, "Mat file (*.mat)"});
    ui->pushButton_browser->click();
    EXPECT_EQ(readers.calls(), 1);
    EXPECT_EQ(prompter.count("critical"), 0);
}

TEST_F(PickerTest, OkWithoutPicksIsAccepted) {
    const auto dialog = open(writeNestedMat());
    // exec() blocks, so the click is queued beforehand and runs once its event loop starts. The
    // dialog as context drops the timer if the dialog goes first.
    QTimer::singleShot(0, dialog.get(), [&] { dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    // OK makes no demand on the picks, so a caller must be ready for three empty ones.
    EXPECT_FALSE(dialog->selected_oct_data || dialog->selected_octa_data || dialog->selected_seg_data);
    EXPECT_TRUE(dialog->dataset);
}

TEST_F(PickerTest, CancelAndEscapeAreRejectedAndKeepThePicks) {
    // Both ways out are run, as the button and the Escape key reach the rejection by different
    // routes.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const auto dialog = open(writeNestedMat());
        clickRow(dialog->ui->listView_source_oct, 0);
        // Row 10 is the last entry below seg, so the field must read seg.RPEBM.
        clickRow(dialog->ui->listView_source_seg, 10);
        QTimer::singleShot(0, dialog.get(), [&] {
            if (escape) QTest::keyClick(dialog.get(), Qt::Key_Escape);
            else dialog->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        EXPECT_EQ(dialog->exec(), QDialog::Rejected);
        // Rejecting does not clear the picks. A caller has to go by the result of exec() and not
        // by whether a pick is set.
        ASSERT_TRUE(dialog->selected_oct_data && dialog->selected_seg_data);
        EXPECT_FALSE(dialog->selected_octa_data);
        EXPECT_EQ(dialog->ui->lineEdit_oct_field->text(), "oct");
        EXPECT_EQ(dialog->ui->lineEdit_seg_field->text(), "seg.RPEBM");
        EXPECT_TRUE(dialog->dataset);
    }
}

}  // namespace
