// Loads that cannot finish change nothing and say why, driven through the
// shown window: paths typed into the File tab's fields and Load Data
// clicked, files and workspace variables dropped. Each case starts from a
// loaded volume with an edited (unsaved) boundary and checks that the
// window's data, the edit and the path fields stay as they were.

#include "active_window.h"
#include "hdf5_header_bytes.h"
#include "modal_closer.h"
#include "recording_panel.h"
#include "scan_edit.h"
#include "scripted_prompter.h"
#include "StatusTimeouts.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "ui_StrataViewForm.h"

#include "qorvex/sdk/app_context.h"
#include "qorvex/utils/fileIO.h"
#include "tools/phantom/phantom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "small_phantom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

using namespace qorvex;

namespace {

// Sends the enter event before the drop, in the order a real drag has. sendEvent delivers
// synchronously, so the target's handlers have run when this returns, though a file load they
// started may still be going on.
void dropMime(QWidget* target, const QMimeData* mime, bool* accepted = nullptr) {
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Events start out accepted. Ignoring this one first means that isAccepted() reports what the
    // target's handler decided.
    drop.ignore();
    QCoreApplication::sendEvent(target, &drop);
    if (accepted) *accepted = drop.isAccepted();
}

// The mime data can live on the stack because delivery ends before it goes out of scope. Callers
// wait for the load itself with waitForLoad().
void dropUrls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    dropMime(target, &mime);
}

// SetUp writes a phantom's files and shows the window, and loadAndEdit() loads them, edits a
// boundary and takes a snapshot. A test then tries its load, waits for it to end, and
// expectUnchanged() compares the window with the snapshot.
class RefusedLoads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Five frames, 64 rows deep, 24 A-scans. The tests use other sizes, such as 3 x 40 x 24,
        // where a mismatch is wanted.
        phantom = makePhantom(5, 64, 24, true);
        files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
        context.reset(sdk::makeStandardAppContext("", "dark"));
        // Borrowed from the context, which keeps it; the tests publish workspace variables through
        // it.
        manager = qobject_cast<sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
        window = std::make_unique<StrataView>(&parent, context.get());
        ASSERT_TRUE(showActiveOnTab(*window, "File"));
    }
    // The window goes first, while the context and the other members it was built with still
    // exist. Then the job threads have to end, so that none runs on into the next test.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    }
    QString status() const { return window->ui()->statusbar->currentMessage(); }
    // The worker pointer is set while a load runs, and events are processed until it is null. A
    // load refused before a worker was started meets the condition already.
    bool waitForLoad() { return pumpUntil([&] { return !window->loading()._volume_load_worker(); }); }

    // Clicks into the field, selects its text and types over it.
    void typeInto(QLineEdit* field, const QString& text) {
        if (!window->isActiveWindow()) {  // a dialog had the keyboard: the user comes back to the window
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 20000));
        }
        QTest::mouseClick(field, Qt::LeftButton);
        // Keys below go to whichever widget has the focus, so typing into the wrong one is caught
        // here.
        ASSERT_EQ(QApplication::focusWidget(), field);
        // Select all and Backspace empty the field first, so an empty text simply clears it. The
        // new text arrives key by key, and the window reacts to partial paths as it does for a
        // user.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    // Starts the load and does not wait for it; follow it with waitForLoad() before checking
    // anything.
    void clickLoadData() { QTest::mouseClick(window->ui()->pushButton_loadData, Qt::LeftButton); }

    // The phantom's OCT and boundaries through Load Data, then one boundary
    // edited as a user's stroke would leave it (not saved anywhere).
    void loadAndEdit() {
        // The OCT path comes first because typing it can fill or clear the partner fields. The
        // segmentation path typed afterwards is the one that counts.
        typeInto(window->ui()->lineEdit_OCTFilename, files.tiff);
        typeInto(window->ui()->lineEdit_SegFilename, files.qvd);
        clickLoadData();
        ASSERT_TRUE(waitForLoad());
        ASSERT_TRUE(window->scan().oct_data_raw && window->scan().gCurve_data);
        // A flat boundary at 11.0 with the shape of the loaded one, held in a new array, so a lost
        // edit shows up as a different pointer.
        edited = NdArray::full<double>(window->scan().gCurve_data->curve("ILM")->shape(), 11.0);
        window->scan().gCurve_data->setCurve("ILM", edited);
        // Taken after the edit, so the edited boundary is part of the state that a refused load
        // has to keep.
        before = window->scan();
        fieldsBefore = fields();
    }
    QStringList fields() const {
        return {window->ui()->lineEdit_OCTFilename->text(), window->ui()->lineEdit_OCTAFilename->text(),
                window->ui()->lineEdit_SegFilename->text()};
    }
    // Nothing of the window's data changed and the edit is still there.
    void expectUnchanged(const std::string& where) {
        const ScanState& s = window->scan();
        EXPECT_EQ(s.generation, before.generation) << where;
        // Volumes and curve sets are compared as pointers, not by content: loading an equal copy
        // in their place would count as a change.
        EXPECT_EQ(s.oct_data_raw, before.oct_data_raw) << where;
        EXPECT_EQ(s.octa_data_raw, before.octa_data_raw) << where;
        EXPECT_EQ(s.curve_data_dict, before.curve_data_dict) << where;
        // Stops here on a mismatch, since the next line dereferences the curve set and it might be
        // gone.
        ASSERT_EQ(s.gCurve_data, before.gCurve_data) << where;
        EXPECT_EQ(s.gCurve_data->curve("ILM"), edited) << where;
    }

    // The factory and the prompter exist before SetUp builds the window and outlive it.
    PanelFactoryScope panels;
    ScriptedPrompter prompter;
    ModalCloser closer;
    QTemporaryDir dir;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomFiles files;
    QWidget parent;
    std::unique_ptr<sdk::AppContext> context;
    sdk::WorkspaceManager* manager = nullptr;
    std::unique_ptr<StrataView> window;
    // Holds on to the loaded arrays as well, so a newly loaded one cannot take an old address and
    // pass for the same array.
    ScanState before;
    QStringList fieldsBefore;
    ArrayPtr edited;
};

// ---- Load Data ------------------------------------------------------------------

TEST_F(RefusedLoads, LoadDataWithAnOctFileThatCannotBeReadChangesNothing) {
    loadAndEdit();
    // A readable MAT file that has curves but no volume, for the "no usable data" case.
    const QString noVolume = dir.filePath("curves_only.mat");
    FileIO::write_mat_file(noVolume, ValueDict{{"curve", phantom.curves->toValue()}});
    const QString cut = dir.filePath("cut.tif");
    QFile::copy(files.tiff, cut);
    // Cut to 300 bytes: the file exists and is a regular file, but its image data can no longer be
    // read.
    QFile(cut).resize(300);
    // A folder with an image's name, to reach the check for a regular file.
    QDir(dir.path()).mkdir("folder.tif");
    struct Case {
        QString oct;
        QString status;
    };
    const QString missing = dir.filePath("eye_mistyped.tif");
    // The four paths fail at different points. The first two are refused for what the path names
    // and are quoted in full; the other two concern a file's content and give its name alone. The
    // last text is just a beginning, because the reader's own reason follows it.
    for (const Case& c : {
             Case{missing, "Data not loaded: OCT file '" + missing + "' (it does not exist)"},
             Case{dir.filePath("folder.tif"), "Data not loaded: OCT file '" + dir.filePath("folder.tif") +
                                                  "' (it is not a regular file)"},
             Case{noVolume, "Data not loaded: OCT file 'curves_only.mat' (it holds no usable data)"},
             Case{cut, "Failed to load volume data: Could not read the OCT file 'cut.tif': "},
         }) {
        // The partner fields filled, the OCT path not readable.
        typeInto(window->ui()->lineEdit_OCTFilename, c.oct);
        // The partner paths can be read, and they are typed after the OCT path because that field
        // may rewrite them. One bad OCT path must refuse the whole load, not leave the partners to
        // load by themselves.
        typeInto(window->ui()->lineEdit_OCTAFilename, files.octaTiff);
        typeInto(window->ui()->lineEdit_SegFilename, files.mat);
        clickLoadData();
        ASSERT_TRUE(waitForLoad());
        EXPECT_TRUE(status().startsWith(c.status)) << status().toStdString();
        expectUnchanged(c.oct.toStdString());
    }
}

// Takes messages of every type, so the test does not depend on the level a refusal is logged at.
// Cleared before each load.
QStringList gLogged;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) { gLogged << message; }

// A refused Load Data says why until the next message, as a load that left
// files out does, and the log has it.
TEST_F(RefusedLoads, ARefusalStaysUntilTheNextMessageAndIsLogged) {
    loadAndEdit();
    const QString missing = dir.filePath("eye_mistyped.tif");
    const QString noVolume = dir.filePath("curves_only.mat");
    FileIO::write_mat_file(noVolume, ValueDict{{"curve", phantom.curves->toValue()}});
    struct Case {
        QString oct;
        QString status;  // its start
    };
    for (const Case& c : {Case{missing, "Data not loaded: OCT file '" + missing + "' (it does not exist)"},
                          Case{noVolume, "Data not loaded: OCT file 'curves_only.mat' (it holds no usable data)"}}) {
        SCOPED_TRACE(c.oct.toStdString());
        typeInto(window->ui()->lineEdit_OCTFilename, c.oct);
        // Both partners are emptied, so the refusal can come from the OCT path alone.
        typeInto(window->ui()->lineEdit_OCTAFilename, "");
        typeInto(window->ui()->lineEdit_SegFilename, "");
        gLogged.clear();
        const auto previous = qInstallMessageHandler(captureLog);
        clickLoadData();
        ASSERT_TRUE(waitForLoad());
        qInstallMessageHandler(previous);
        const QString message = status();
        EXPECT_TRUE(message.startsWith(c.status)) << message.toStdString();
        // Looks for the whole status text inside a log line, so the line may carry more around it.
        EXPECT_TRUE(std::any_of(gLogged.begin(), gLogged.end(), [&](const QString& m) { return m.contains(message); }))
            << gLogged.join('\n').toStdString();
        // Waits past the usual display time with half a second to spare; a message shown with that
        // timeout would be gone by then.
        QTest::qWait(STATUS_TIMEOUT_MS + 500);
        EXPECT_EQ(status(), message);
        expectUnchanged(c.oct.toStdString());
    }
}

// While a path is typed, "File not found" tells about each partial path; it
// goes the moment the field names a file.
TEST_F(RefusedLoads, FileNotFoundGoesOnceTheTypedPathNamesAFile) {
    QLineEdit* field = window->ui()->lineEdit_OCTFilename;
    // The last character is held back, so the field names no existing file yet.
    typeInto(field, files.tiff.chopped(1));
    EXPECT_EQ(status(), "File not found");
    // Types straight into the field, because typeInto() would clear it first and start over.
    QTest::keyClicks(field, files.tiff.right(1));
    EXPECT_EQ(field->text(), files.tiff);
    EXPECT_EQ(status(), "");
    // Another message stays when a file is picked.
    const QString copy = dir.filePath("copy.tif");
    ASSERT_TRUE(QFile::copy(files.tiff, copy));
    // A message that is not "File not found". Picking a valid file may clear that one text, but
    // has to leave others alone.
    window->ui()->statusbar->showMessage("Saved eye_seg.qvd");
    // The scripted answer to the file dialog that the button opens.
    prompter.files.push_back({copy, ""});
    QTest::mouseClick(window->ui()->pushButton_openOCT, Qt::LeftButton);
    EXPECT_EQ(field->text(), copy);
    EXPECT_EQ(status(), "Saved eye_seg.qvd");
}

TEST_F(RefusedLoads, AVolumeTheViewsCannotShowIsRefusedByItsSourceWhereverItComesFrom) {
    loadAndEdit();
    // Two frames of one row and 64 A-scans. The A-scans are plenty, but one row is below the
    // minimum of 2, so the volume is refused although it reads without error.
    const ArrayPtr line = NdArray::zeros(DType::UInt16, {2, 1, 64});
    // The shared end of the message. Each of the three routes below puts its own subject in front:
    // the OCT file, the workspace box's variable or the dropped variable.
    const QString why = "holds a volume of shape (2, 1, 64) that the views cannot show: the views need at least 2 rows "
                        "and 2 A-scans";
    const QString mat = dir.filePath("line.mat");
    FileIO::write_mat_file(mat, ValueDict{{"oct", line}});
    typeInto(window->ui()->lineEdit_OCTFilename, mat);
    typeInto(window->ui()->lineEdit_OCTAFilename, "");
    typeInto(window->ui()->lineEdit_SegFilename, "");
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().contains("The OCT file 'line.mat' " + why)) << status().toStdString();
    expectUnchanged("Load Data");

    manager->update_workspace_data(ValueDict{{"line", line}}, "test");
    auto* box = window->ui()->comboBox_OCT;
    auto* tabs = window->findChild<QTabWidget*>("tabWidget_dataSource");
    // Brings up the tab page that contains the box, since a widget on a hidden page cannot take
    // the focus or the key press.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(box)) tabs->setCurrentIndex(i);
    QTest::mouseClick(window->ui()->pushButton_refreshDatalist, Qt::LeftButton);
    // Index 1 matters: a single Down key from the entry at 0 then lands on the variable.
    ASSERT_EQ(box->findText("line"), 1);
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Down);
    // The box keeps showing the chosen name even though the variable was not loaded.
    EXPECT_EQ(box->currentText(), "line");
    EXPECT_EQ(status(), "Not loaded: 'line' " + why);
    expectUnchanged("workspace box");

    prompter.choices.push_back(0);  // as OCT
    QMimeData mime;
    // A workspace variable is dropped as text, its name behind "ws.".
    mime.setText("ws.line");
    // Starts as true, so the false checked below must have come from the drop.
    bool accepted = true;
    dropMime(window->ui()->centralwidget, &mime, &accepted);
    EXPECT_FALSE(accepted);
    ASSERT_FALSE(prompter.calls.empty());
    // This route reports through the prompter, where the other two use the status bar.
    EXPECT_EQ(prompter.calls.back().text, "Failed to load variable 'line':\nthe variable " + why);
    expectUnchanged("dropped variable");
}

TEST_F(RefusedLoads, ASegmentationLoaderThatFailsIsNamedWithItsReason) {
    loadAndEdit();
    const QString bad = dir.filePath("bad.json");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The JSON breaks off after the key, so parsing it fails.
    f.write(R"({"curves": )");
    f.close();
    typeInto(window->ui()->lineEdit_OCTFilename, "");
    typeInto(window->ui()->lineEdit_OCTAFilename, "");
    typeInto(window->ui()->lineEdit_SegFilename, bad);
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().startsWith("No data was loaded: segmentation file 'bad.json' (")) << status().toStdString();
    // The check above ends at the opening bracket and would pass with nothing inside. Being longer
    // than the text with empty brackets proves that a reason was given.
    EXPECT_GT(status().size(), QString("No data was loaded: segmentation file 'bad.json' ()").size());
    expectUnchanged("bad.json");
}

// A curve set whose content is unusable, and an image whose file is damaged
// where its size lies, are refused with the reason, not as files holding no
// usable data.
TEST_F(RefusedLoads, UnusableCurveSetsAndDamagedImagesSayWhy) {
    loadAndEdit();
    const QString size = dir.filePath("size.json");
    QFile f(size);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Well-formed JSON whose "volume_size" has two numbers, where a volume size such as [2, 64, 3]
    // has three. The file parses, and its content is what gets refused.
    f.write(R"({"curves": {"ILM": [[1, 2], [3, 4]]}, "volume_size": [5, 40]})");
    f.close();
    typeInto(window->ui()->lineEdit_OCTFilename, "");
    typeInto(window->ui()->lineEdit_OCTAFilename, "");
    typeInto(window->ui()->lineEdit_SegFilename, size);
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().startsWith("No data was loaded: segmentation file 'size.json' (")) << status().toStdString();
    EXPECT_TRUE(status().contains("holds no usable curve set: unusable \"volume_size\"")) << status().toStdString();
    expectUnchanged("size.json");

    // A DICOM image whose Rows element lost its tag.
    const QString dicom = dir.filePath("rows.dcm");
    {
        DcmFileFormat ff;
        DcmDataset* ds = ff.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertUint16(DCM_Rows, 32);
        ds->putAndInsertUint16(DCM_Columns, 24);
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertString(DCM_NumberOfFrames, "3");
        // One value per pixel: 3 frames x 32 rows x 24 columns = 2304, so the image is complete
        // until its tag is overwritten.
        const std::vector<Uint16> pixels(3 * 32 * 24, 100);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        // Explicit little endian fixes the bytes on disk: the tag's two numbers low byte first,
        // then the type letters "US". The search below relies on that layout.
        ASSERT_TRUE(ff.saveFile(QFile::encodeName(dicom).constData(), EXS_LittleEndianExplicit).good());
    }
    QFile d(dicom);
    ASSERT_TRUE(d.open(QIODevice::ReadWrite));
    QByteArray bytes = d.readAll();
    // The length 6 is passed because the literal contains zero bytes, at which a plain C string
    // would end.
    const qsizetype rows = bytes.indexOf(QByteArray("\x28\x00\x10\x00US", 6));
    ASSERT_GT(rows, 0);
    ASSERT_TRUE(d.seek(rows));
    // Overwrites the four tag bytes in place. The file keeps its length and its pixel data, but no
    // element is marked as Rows any more.
    ASSERT_EQ(d.write(QByteArray(4, '\0')), 4);
    d.close();
    typeInto(window->ui()->lineEdit_OCTFilename, dicom);
    typeInto(window->ui()->lineEdit_SegFilename, "");
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().contains("rows.dcm")) << status().toStdString();
    EXPECT_TRUE(status().contains("the file is damaged: it has pixel data but its Rows element is missing or unreadable"))
        << status().toStdString();
    // The general "no usable data" text would hide the damage, so it must not appear.
    EXPECT_FALSE(status().contains("no usable data")) << status().toStdString();
    expectUnchanged("rows.dcm");
}

// A MAT file holding its boundaries as separate top-level variables beside
// "volume_size" is no curve set as a whole; the curve MAT reader reads it.
TEST_F(RefusedLoads, AMatSegmentationDroppedOnItsFieldIsRead) {
    loadAndEdit();
    const QString mat = dir.filePath("separate.mat");
    // The size comes from the phantom's own curve set, so the file fits the loaded volume.
    ValueDict vars{{"volume_size", phantom.curves->toValue().asDict().value("volume_size")},
                   {"permute", Value("0,1,2")},
                   {"flip", Value("None")}};
    // Each boundary becomes a variable of its own at the top level, with no "curves" entry around
    // them.
    for (const auto& [name, values] : phantom.curves->curves) vars.insert(name, values);
    FileIO::write_mat_file(mat, vars);
    // The drop on the field puts the path into it; the load comes with the click further down.
    dropUrls(window->ui()->lineEdit_SegFilename, {QUrl::fromLocalFile(mat)});
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), mat);
    // Emptying the OCT field must not take the dropped segmentation path with it, as the load
    // below depends on that path.
    typeInto(window->ui()->lineEdit_OCTFilename, "");
    typeInto(window->ui()->lineEdit_OCTAFilename, "");
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(status(), "Data Loaded");
    ASSERT_TRUE(window->scan().gCurve_data);
    // Compared by content, since the boundary was read into a new array. The phantom's values have
    // replaced the edited 11.0.
    EXPECT_TRUE(arraysEqual(*window->scan().gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
    // Same pointer as before: a segmentation loaded alone leaves the OCT volume in place.
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
}

// ---- drops ------------------------------------------------------------------------

TEST_F(RefusedLoads, ADroppedOctFileThatCannotBeReadChangesNothing) {
    loadAndEdit();
    const QString cut = dir.filePath("cut.tif");
    QFile::copy(files.tiff, cut);
    QFile(cut).resize(300);
    // On the window, then on the Load Data button.
    for (QWidget* target : {static_cast<QWidget*>(window->ui()->centralwidget),
                            static_cast<QWidget*>(window->ui()->pushButton_loadData)}) {
        // Queued in each round, because either drop brings up the question.
        prompter.choices.push_back(0);  // OCT data is loaded: asked, answered OCT
        dropUrls(target, {QUrl::fromLocalFile(cut)});
        ASSERT_TRUE(waitForLoad());
        EXPECT_TRUE(status().startsWith("Failed to load volume data: Could not read the OCT file 'cut.tif'"))
            << status().toStdString();
        expectUnchanged(target->objectName().toStdString());
        // A dropped path may not reach the fields when its load fails; otherwise the next Load
        // Data would pick it up.
        EXPECT_EQ(fields(), fieldsBefore);
    }
}

TEST_F(RefusedLoads, ADroppedSegmentationOfAnotherSizeLeavesTheFields) {
    loadAndEdit();
    const QString other = dir.filePath("other.json");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Consistent in itself, with 2 frames of 3 values for a size of [2, 64, 3]. It is refused
    // because the loaded volume is 5 x 64 x 24.
    f.write(R"({"volume_size": [2, 64, 3], "curves": {"ILM": [[1, 2, 3], [4, 5, 6]]}})");
    f.close();
    dropUrls(window->ui()->centralwidget, {QUrl::fromLocalFile(other)});
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().startsWith("Segmentation not loaded: ")) << status().toStdString();
    expectUnchanged("other.json");
    EXPECT_EQ(fields(), fieldsBefore);
}

TEST_F(RefusedLoads, AWorkspaceSegmentationThatDoesNotFitIsNotAccepted) {
    loadAndEdit();
    // Has the loaded depth of 64, but 2 frames and 3 A-scans against 5 and 24.
    auto small = create_zero_curve(2, 64, 3);
    manager->update_workspace_data(ValueDict{{"seg", small->toValue()}}, "test");
    // The box and the name field are noted first, since expectUnchanged() compares scan data and
    // not these widgets.
    const QString boxBefore = window->ui()->comboBox_Seg->currentText();
    const QString nameBefore = window->ui()->lineEdit_transfer_seg_name->text();
    prompter.questionAnswers.push_back(QMessageBox::Yes);  // "Load as segmentation?"
    QMimeData mime;
    mime.setText("ws.seg");
    bool accepted = true;
    dropMime(window->ui()->centralwidget, &mime, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(status().startsWith("Segmentation from 'seg' not loaded: ")) << status().toStdString();
    EXPECT_EQ(window->ui()->comboBox_Seg->currentText(), boxBefore);
    EXPECT_EQ(window->ui()->lineEdit_transfer_seg_name->text(), nameBefore);
    expectUnchanged("ws.seg");
    EXPECT_EQ(fields(), fieldsBefore);
}

TEST_F(RefusedLoads, AWorkspaceOctaWhoseDataChangedDuringTheQuestionIsReported) {
    loadAndEdit();
    // 3 x 40 x 24 against the loaded 5 x 64 x 24, so the drop has to ask before it replaces the
    // OCT.
    const auto small = makePhantom(3, 40, 24, true);
    manager->update_workspace_data(ValueDict{{"flow", small.octa}}, "test");
    prompter.choices.push_back(1);  // OCTA
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    // Meanwhile the boundaries are replaced (another install).
    prompter.whileAsking = [&] { editScan(*window, [](ScanState& s) { s.gCurve_data = s.gCurve_data->clone(); }); };
    QMimeData mime;
    mime.setText("ws.flow");
    bool accepted = true;
    dropMime(window->ui()->centralwidget, &mime, &accepted);
    EXPECT_FALSE(accepted);
    // The Yes no longer counts, because it was given about data that was replaced while the
    // question was open.
    EXPECT_EQ(status(), "OCTA not loaded from 'flow': the data changed while the question was open");
    // The volumes are checked one by one here. expectUnchanged() would fail, since the test itself
    // swapped the curve set for a clone.
    EXPECT_EQ(window->scan().octa_data_raw, before.octa_data_raw);
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    EXPECT_EQ(window->ui()->comboBox_OCTA->currentIndex(), 0);
}

// A segmentation file with a changed word in its root group's link info
// message (checksum recomputed) crashed libhdf5, and with it the window; it
// is read in a reader process, and refused there.
TEST_F(RefusedLoads, AnHdf5FileThatCrashesItsReaderChangesNothing) {
    loadAndEdit();
    const QString damaged = dir.filePath("crashing_seg.qvd");
    FileIO::write_curve_qvd_file(damaged, phantom.curves, QStringLiteral("gzip"));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const auto messages = hdf5_bytes::messages(bytes);
    // Several object headers may hold a link info message. The one wanted shares its header with
    // the first message in the file.
    const auto info = std::find_if(messages.begin(), messages.end(), [&](const hdf5_bytes::Message& m) {
        return m.type == hdf5_bytes::LinkInfo && m.header == messages.front().header;
    });
    ASSERT_NE(info, messages.end());
    // Four bytes for four bytes: the file keeps its length, so the other messages stay at the
    // positions found above.
    bytes.replace(info->data, 4, QByteArray(4, '\0'));
    // With the old checksum the change would be noticed as plain corruption, and the reader would
    // not get as far as the altered word.
    hdf5_bytes::resum(bytes, *info);
    // Reading the file left the position at its end; without going back, the write would append a
    // second copy.
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    // Closed before the load so that the changed bytes are on disk when the file is read.
    f.close();

    typeInto(window->ui()->lineEdit_OCTFilename, "");
    typeInto(window->ui()->lineEdit_OCTAFilename, "");
    typeInto(window->ui()->lineEdit_SegFilename, damaged);
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().startsWith("No data was loaded: segmentation file 'crashing_seg.qvd' (")) << status().toStdString();
    expectUnchanged("Load Data");

    // The same file by the other route: a drop must survive the crashing reader just as Load Data
    // does.
    dropUrls(window->ui()->centralwidget, {QUrl::fromLocalFile(damaged)});
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().contains("crashing_seg.qvd")) << status().toStdString();
    expectUnchanged("dropped");
}

// ---- limits of what is shown ---------------------------------------------------------

TEST_F(RefusedLoads, AnOctaAloneSetsTheFrameAndDepthLimits) {
    const auto small = makePhantom(3, 40, 24, true);
    const QString octa = dir.filePath("small_octa.tif");
    FileIO::write_stack_image_file(octa, small.octa);
    manager->update_workspace_data(ValueDict{{"flow", small.octa}}, "test");
    auto& u = *window->ui();
    // A dropped file, then a workspace variable; each replaces the OCT of another shape.
    for (int route = 0; route < 2; ++route) {
        // Starts each route from a loaded and edited volume, so the limits checked below have to
        // come from the OCTA and not from an earlier state.
        loadAndEdit();
        prompter.choices.push_back(1);                         // OCTA
        prompter.questionAnswers.push_back(QMessageBox::Yes);  // the OCTA replaces the OCT
        // A dropped file is read by a worker and has to be waited for. The workspace variable is
        // already in memory and is in place when dropMime() returns.
        if (route == 0) {
            dropUrls(u.centralwidget, {QUrl::fromLocalFile(octa)});
            ASSERT_TRUE(waitForLoad());
        } else {
            QMimeData mime;
            mime.setText("ws.flow");
            dropMime(u.centralwidget, &mime);
        }
        ASSERT_TRUE(window->scan().octa_data_raw) << route;
        EXPECT_FALSE(window->scan().oct_data_raw) << route;
        EXPECT_EQ(u.lineEdit_totalFrame->text(), "3") << route;
        EXPECT_EQ(u.spinBox_frameIdx->maximum(), 3) << route;
        // With 40 rows the top can go up to 39 and the bottom up to 40.
        EXPECT_EQ(u.spinBox_roi_top->maximum(), 39) << route;
        EXPECT_EQ(u.spinBox_roi_bot->maximum(), 40) << route;
    }
}

// ---- partner files -----------------------------------------------------------------

TEST_F(RefusedLoads, TypedOctPathFillsTheSamplesPartnersAndClearsStaleOnes) {
    // A folder of its own keeps the "eye" files out of the partner search.
    QTemporaryDir sample;
    const auto written = strataview::phantom::write_phantom_files(phantom, sample.path(), "phantom");
    // The segmentation file is the newest of the sample's files.
    QFile seg(written.qvd);
    ASSERT_TRUE(seg.open(QIODevice::ReadWrite));
    // A minute ahead of now makes the file clearly the newest, however coarse the file system's
    // time stamps are.
    ASSERT_TRUE(seg.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    seg.close();
    auto& u = *window->ui();
    // Only this path is typed; the window finds the other two by itself.
    typeInto(u.lineEdit_OCTFilename, written.tiff);
    EXPECT_EQ(u.lineEdit_OCTAFilename->text(), written.octaTiff);
    EXPECT_EQ(u.lineEdit_SegFilename->text(), written.qvd);
    // Another scan without partners, of another shape: no stale OCTA path is left to load with it.
    const QString other = dir.filePath("other.tif");
    // Lies in the folder of the "eye" files, which belong to another scan and must not be taken as
    // its partners.
    FileIO::write_stack_image_file(other, makePhantom(3, 40, 24, true).oct);
    typeInto(u.lineEdit_OCTFilename, other);
    EXPECT_EQ(u.lineEdit_OCTAFilename->text(), "");
    EXPECT_EQ(u.lineEdit_SegFilename->text(), "");
    clickLoadData();
    ASSERT_TRUE(waitForLoad());
    // An OCTA path left from the 5 x 64 x 24 sample would not match 3 x 40 x 24 and would have
    // brought up the question.
    EXPECT_EQ(prompter.count("question"), 0);  // no "Data Size Mismatch"
    EXPECT_EQ(status(), "Data Loaded");
    ASSERT_TRUE(window->scan().oct_data_raw);
    EXPECT_EQ(window->scan().volume_size, (VolumeSize{3, 40, 24}));
    EXPECT_FALSE(window->scan().octa_data_raw);
}

// ---- dropped names and folders -------------------------------------------------------

TEST_F(RefusedLoads, AFileNameThatIsNotUtf8IsToldAsSuch) {
    const QString folder = dir.filePath("odd");
    ASSERT_TRUE(QDir(dir.path()).mkdir("odd"));
    // The byte 0xff occurs in no valid UTF-8 text, so no QString can stand for this name exactly.
    const QByteArray raw = QFile::encodeName(folder) + "/scan\xff.tif";
    // Made with the system call because QFile takes a QString and would encode the name, losing
    // the byte.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The URL a file manager sends carries the name's bytes.
    const QUrl url = QUrl::fromEncoded("file://" + QFile::encodeName(folder).toPercentEncoding("/") + "/scan%FF.tif");
    dropUrls(window->ui()->centralwidget, {url});
    // The name is shown with the replacement character where the byte cannot be displayed.
    EXPECT_EQ(status().toStdString(), QString("Some dropped files were not loaded: scan%1.tif (its name is not valid "
                                              "UTF-8, so it cannot be opened)")
                                          .arg(QChar(QChar::ReplacementCharacter))
                                          .toStdString());
    // Refused before any worker was started, so there is nothing to wait for.
    EXPECT_FALSE(window->loading()._volume_load_worker());
    ::unlink(raw.constData());  // out of Qt's reach: the scratch folder could not remove it
}

TEST_F(RefusedLoads, AFolderScanStoppedAtItsLimitSaysSo) {
    const QString folder = dir.filePath("many");
    ASSERT_TRUE(QDir(dir.path()).mkdir("many"));
    // Runs from 0 to 20000 inclusive, which makes 20001 files: one more than the limit, so the
    // scan cannot finish.
    for (int i = 0; i <= 20000; ++i) {
        // Text files are not a supported type, so the scanned part yields nothing to load. Each
        // file closes at the end of its round, so open handles do not pile up.
        QFile f(QStringLiteral("%1/note%2.txt").arg(folder).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    bool accepted = true;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    dropMime(window->ui()->centralwidget, &mime, &accepted);
    EXPECT_FALSE(accepted);
    // Naming the limit matters: without it the message would read as if the whole folder had been
    // searched in vain.
    EXPECT_EQ(status(), "No supported files found in dropped items: many (the scan stopped at its limit of 20000 "
                        "entries; later files were not looked at)");
}

}  // namespace
