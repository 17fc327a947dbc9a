// Drag and drop onto the window, its path fields and its Load Data button,
// with synthetic drag events carrying real files written to a scratch
// folder: each file kind and mixes of them, folders, workspace variables,
// the type questions answered through the prompter, refusals, limits and
// damaged files.

#include "modal_closer.h"
#include "recording_panel.h"
#include "scan_edit.h"
#include "scripted_prompter.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "window/WorkspaceExchange.h"
#include "window/Drops.h"
#include "ui_StrataViewForm.h"

#include "loading/load_jobs.h"
#include "qorvex/core/errors.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/sdk/app_context.h"
#include "qorvex/utils/fileIO.h"
#include "tools/phantom/phantom.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

using namespace qorvex;
using namespace strataview::loading;

namespace {


// Only URL text is built here, so a path need not exist; some tests pass missing files on purpose.
std::unique_ptr<QMimeData> urls(const QStringList& paths) {
    auto m = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& p : paths) list << QUrl::fromLocalFile(p);
    m->setUrls(list);
    return m;
}

// Carries no URLs. The tests use it for workspace variables, written as "ws." plus the name, and
// for a bare path that has to be refused.
std::unique_ptr<QMimeData> text(const QString& t) {
    auto m = std::make_unique<QMimeData>();
    m->setText(t);
    return m;
}

struct DragOutcome {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// A drag that enters `target` and is dropped there.
DragOutcome dragAndDrop(QWidget* target, const QMimeData* mime) {
    DragOutcome o;
    // The enter goes first because Qt hands the later drop to the widget that accepted the enter.
    // A refused enter therefore leaves the drop without a receiver.
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Both events start out ignored, so a true flag in the outcome can only come from a handler
    // that accepted the event.
    enter.ignore();
    QCoreApplication::sendEvent(target, &enter);
    o.enterAccepted = enter.isAccepted();
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(target, &drop);
    o.dropAccepted = drop.isAccepted();
    return o;
}

// Five frames of 64 rows and 24 A-scans, the (5, 64, 24) that sizes and messages below spell out.
// The seed is the one input a caller can vary.
strataview::phantom::Phantom smallPhantom(std::uint32_t seed = 1) {
    strataview::phantom::PhantomOptions o;
    o.frames = 5;
    o.rows = 64;
    o.ascans = 24;
    o.octa = true;
    o.seed = seed;
    return strataview::phantom::make_phantom(o);
}

// A label volume of the phantom's shape: boundary k on row 10 + 2k.
ArrayPtr labelsFor(const Shape& shape) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(shapeSize(shape)));
    // Rows 0 to 9 get label 0, then the label grows by one every two rows: rows 10 and 11 give 1,
    // row 12 gives 2, row 36 gives 14. The min holds 14 from there to the last row. The flat index
    // runs over A-scans first, then rows, then frames.
    for (std::int64_t f = 0; f < shape[0]; ++f)
        for (std::int64_t r = 0; r < shape[1]; ++r)
            for (std::int64_t a = 0; a < shape[2]; ++a)
                v[static_cast<std::size_t>((f * shape[1] + r) * shape[2] + a)] =
                    static_cast<std::uint8_t>(r < 10 ? 0 : std::min<std::int64_t>((r - 10) / 2 + 1, 14));
    return NdArray::fromVector<std::uint8_t>(shape, v);
}

// A curve set of the phantom's size as a JSON file: ILM on row 12.5.
QString writeJsonCurves(const QString& json) {
    const QByteArray content = R"({"volume_size": [5, 64, 24], "permute": "0,1,2", "flip": "None", "curves": {"ILM": )";
    QStringList rows;
    // One row of 24 values per frame makes ILM a 5 x 24 array, so the index {2, 3} read by the
    // tests is frame 2, A-scan 3.
    for (int f = 0; f < 5; ++f) rows << "[" + QStringList(24, "12.5").join(",") + "]";
    // The QFile is local to this function, so its content is flushed and the file closed by the
    // time the caller has the path to drop.
    QFile file(json);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content + "[" + rows.join(",").toUtf8() + "]}}");
    return json;
}

// A job whose reader waits for the test's go: a load that keeps running.
struct Gate {
    // Atomic because the test sets it on its own thread while the reader polls it on the job's
    // thread.
    std::atomic<bool> open{false};
    // The loader captures this, so the Gate has to outlive the load. A test opens the gate and
    // waits for the load to end before the Gate goes out of scope.
    LoadJob job() {
        LoadJob j;
        j.kind = LoadKind::Octa;
        j.path = "/nowhere/held.tif";
        // The loader ignores the path it is given, so the made-up file name is not opened. It
        // checks the flag every 2 ms and then hands back no volume.
        j.volumeLoader = [this](const QString&, const ProgressCallback&) -> ArrayPtr {
            while (!open) QThread::msleep(2);
            return nullptr;
        };
        return j;
    }
};

// Each test gets its own folder, phantom files and window. Questions are answered from scripted
// lists, so a test queues its answers before the drop that asks them, then waits for the
// background load and checks the scan, the path fields and the status bar.
class Drop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        phantom = smallPhantom();
        // The stem "eye" shows up in the names that expected messages spell out: eye.tif, eye.mat,
        // eye.qvdimage and eye_seg.qvd.
        files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
        window = std::make_unique<StrataView>();
        useSuffixes();
        QCoreApplication::processEvents();
    }
    // Fixed file-name suffixes, whatever settings.ini says.
    void useSuffixes() {
        // A copy of the current settings is changed and set back, so the fields not named here
        // keep their values. Each newly built window needs this call again.
        DataPairsSettings types = window->loading().fileTypes();
        // A name such as small_octa.tif ends in suffixes of both the OCT and the OCTA list, while
        // .mat and .qvd are in none of the three.
        types.oct_file_extensions = {".foct", "_oct.tif", ".tif", ".tiff", ".dcm"};
        types.octa_file_extensions = {".ssada", "_octa.tif"};
        types.seg_file_extensions = {".json", ".qvdimage", ".qvdimg", ".qi"};
        window->loading().setFileTypes(types);
    }
    void TearDown() override {
        // The cap is static state that outlives the window, so a test that set it, or stopped
        // early before lifting it, would otherwise limit the reads of the next test.
        FileIO::setReadSizeCap(0);
        window.reset();
        // Threads are waited for only after the window is gone, and before the members are
        // destroyed, so no job outlives the folder and the data it may be reading.
        EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    }
    // This is true at once when no load is set, so it says nothing about whether one ever started.
    // Where a load starts a second one, tests wait again or wait for the data itself.
    bool waitForLoad() { return pumpUntil([&] { return !window->loading()._volume_load_worker(); }); }
    QString status() const { return window->ui()->statusbar->currentMessage(); }
    QWidget* body() const { return window->ui()->centralwidget; }
    DragOutcome dropOnWindow(const QStringList& paths) {
        // The events hold a plain pointer to the mime data, so it has to stay alive until
        // dragAndDrop has returned.
        const auto m = urls(paths);
        return dragAndDrop(body(), m.get());
    }
    // Puts the phantom's OCT in place for tests that need loaded data, which also makes later
    // drops of volume files ask for their type. It returns void because the ASSERT macros require
    // that.
    void loadPhantomOct() {
        dropOnWindow({files.tiff});
        ASSERT_TRUE(waitForLoad());
        ASSERT_TRUE(window->scan().oct_data_raw);
    }
    // Starts the gated job directly through the loader, without a drop, so that the window stays
    // busy for as long as the test wants.
    void holdALoad(Gate& gate) {
        LoadContext ctx;
        ctx.mode = "loadData";
        ctx.has_octa = true;
        ASSERT_TRUE(window->loading()._start_volume_load({gate.job()}, ctx));
    }
    // The file lands in the test's own folder, and the name given here is the one the window's
    // messages quote.
    QString write(const QString& name, const Value& content) {
        const QString path = dir.filePath(name);
        FileIO::write_qvd_file(path, content);
        return path;
    }

    // Members are destroyed in reverse order, so window, declared last, goes before the helpers
    // above it. The panel factory has to be installed before SetUp builds the window.
    PanelFactoryScope panels;
    // Answers are indexes into the options shown. In the type question 0 is OCT, 1 OCTA, 2 Seg and
    // 3 Cancel, and -1 stands for a closed box; in a field list the index picks the field.
    ScriptedPrompter prompter;
    ModalCloser closer;
    QTemporaryDir dir;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomFiles files;
    std::unique_ptr<StrataView> window;
};

// ---- the field list of the real prompter -----------------------------------------

TEST(FieldList, TheQtPrompterReturnsThePickedIndex) {
    // chooseItem blocks in the dialog's own event loop, so the answer has to come from a timer
    // that keeps firing there. Each tick looks for the open dialog and either picks or cancels.
    QTimer answer;
    answer.setInterval(20);
    int seen = 0;
    bool cancel = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // Ticks that fire while no input dialog is open do nothing, so seen counts dialogs
        // answered and not ticks.
        if (!d) return;
        ++seen;
        EXPECT_EQ(d->comboBoxItems(), (QStringList{"a [int]", "b [dict, 2 items]"}));
        if (cancel) {
            d->reject();
            return;
        }
        // The text chosen is the second entry, so the expected return value is its index, 1.
        d->setTextValue("b [dict, 2 items]");
        d->accept();
    });
    answer.start();
    EXPECT_EQ(prompter().chooseItem(nullptr, "Load QVD Data - x.qvd", "Field:", {"a [int]", "b [dict, 2 items]"}), 1);
    cancel = true;
    EXPECT_EQ(prompter().chooseItem(nullptr, "Load QVD Data - x.qvd", "Field:", {"a [int]", "b [dict, 2 items]"}), -1);
    EXPECT_EQ(seen, 2);
    // An empty list gives -1 without a dialog. The timer still runs, so a dialog opened here would
    // fail its check of the items.
    EXPECT_EQ(prompter().chooseItem(nullptr, "t", "l", {}), -1);
}

// ---- the window ------------------------------------------------------------------

TEST_F(Drop, OctFileOnTheWindowLoadsInTheBackground) {
    window->ui()->lineEdit_SegFilename->setText("/kept/seg.json");
    const DragOutcome o = dropOnWindow({files.tiff});
    EXPECT_TRUE(o.enterAccepted);
    EXPECT_TRUE(o.dropAccepted);
    // The drop returns while its load is still under way, so what the load installs is checked
    // only after waitForLoad().
    EXPECT_TRUE(window->loading()._volume_load_worker());
    EXPECT_EQ(status(), "");  // the hint and "Loading Data..." are cleared when the drop ends
    ASSERT_TRUE(waitForLoad());
    const ScanState& s = window->scan();
    ASSERT_TRUE(s.oct_data_raw);
    EXPECT_TRUE(arraysEqual(*s.oct_data_raw, *phantom.oct));
    EXPECT_EQ(s.volume_size, (VolumeSize{5, 64, 24}));
    // The curve store is sized along with the volume, even though no segmentation was dropped.
    ASSERT_TRUE(s.curve_data_dict);
    EXPECT_EQ(s.curve_data_dict->volumeSize(), (VolumeSize{5, 64, 24}));
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), files.tiff);
    EXPECT_EQ(window->ui()->lineEdit_totalFrame->text(), "5");
    EXPECT_EQ(status(), "Data Loaded");
    EXPECT_EQ(closer.closed, 1);  // the resolution dialog
}

TEST_F(Drop, DragHintsAndRefusedDrags) {
    const auto files_ = urls({files.tiff});
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, files_.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(body(), &enter);
    EXPECT_EQ(status(), "Drop files here to load them");
    // A leave has to undo what the enter did: the hint disappears and the window no longer counts
    // a drag as active.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(body(), &leave);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(window->drops().dragActive());

    const auto var = text("ws.vol");
    QDragEnterEvent wsEnter(QPoint(4, 4), Qt::CopyAction, var.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(body(), &wsEnter);
    EXPECT_EQ(status(), "Drop variable here to load it");
    // The same leave event is sent again to end the variable's drag, so that the refused drag
    // below starts from a clean state.
    QCoreApplication::sendEvent(body(), &leave);

    // Plain text naming a file is refused at the enter; its drop is not handled.
    const quint64 generation = window->scan().generation;
    const auto plain = text(files.tiff);
    const DragOutcome o = dragAndDrop(body(), plain.get());
    EXPECT_FALSE(o.enterAccepted);
    EXPECT_FALSE(o.dropAccepted);
    EXPECT_FALSE(window->loading()._volume_load_worker());
    // The tests read an unchanged generation as the sign that no new scan state was installed.
    EXPECT_EQ(window->scan().generation, generation);
}

TEST_F(Drop, NothingUsableIsSaid) {
    const QString notes = dir.filePath("notes.txt");
    // Opening for writing creates an empty file, and the temporary QFile closes it again at once.
    QFile(notes).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("empty");
    for (const QStringList& paths : {QStringList{dir.filePath("empty")}, QStringList{notes}}) {
        prompter.choices.push_back(-1);  // the type question of notes.txt: closed
        const DragOutcome o = dropOnWindow(paths);
        EXPECT_FALSE(o.dropAccepted);
        EXPECT_EQ(status(), "No supported files found in dropped items");
    }
    // Two drops but one question: the empty folder has no file to ask about, so only notes.txt
    // gets that far.
    EXPECT_EQ(prompter.count("choose"), 1);
    EXPECT_EQ(prompter.calls.back().text, "Could not determine the data type from the file name.\n\nLoad 'notes.txt' as:");
}

// The files of one drop load one after another: none is refused because
// the drop's own load of another file runs.
TEST_F(Drop, FilesDroppedTogetherLoadOneAfterAnother) {
    const QString json = writeJsonCurves(dir.filePath("curves.json"));
    // Each new status text replaces the one before, so they are collected as they change. One
    // "Loading Data..." per file is the proof that three loads ran.
    QStringList shown;
    QObject::connect(window->ui()->statusbar, &QStatusBar::messageChanged, window.get(),
                     [&](const QString& text) { shown << text; });
    const DragOutcome o = dropOnWindow({files.tiff, files.octaTiff, json});
    EXPECT_TRUE(o.dropAccepted);
    // Both conditions are needed. The worker can be absent for a moment between two loads, so the
    // wait also asks for the third start before it takes a missing worker as the end.
    ASSERT_TRUE(pumpUntil([&] { return shown.count("Loading Data...") == 3 && !window->loading()._volume_load_worker(); }, 30000))
        << shown.join(" | ").toStdString();
    ASSERT_TRUE(window->scan().oct_data_raw);
    EXPECT_TRUE(arraysEqual(*window->scan().oct_data_raw, *phantom.oct));
    ASSERT_TRUE(window->scan().octa_data_raw);
    EXPECT_TRUE(arraysEqual(*window->scan().octa_data_raw, *phantom.octa));
    EXPECT_EQ(window->scan().gCurve_data->curve("ILM")->at<double>({2, 3}), 12.5);
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), files.tiff);
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), files.octaTiff);
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), json);
    // A file refused because its neighbour was loading would have left this text at some point,
    // even if a later message replaced it.
    for (const QString& text : shown) EXPECT_FALSE(text.contains("already in progress", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_EQ(status(), "Data Loaded");
}

TEST_F(Drop, ThreeOctFilesLoadTheFirstAndTheRestAreIgnored) {
    const QString second = dir.filePath("second.tif");
    QFile::copy(files.tiff, second);
    // The second path is listed twice, which makes three OCT entries from two files on disk.
    const DragOutcome o = dropOnWindow({files.tiff, second, second});
    EXPECT_TRUE(o.dropAccepted);
    EXPECT_EQ(status(), "");  // the "1 of 3" text is cleared when the drop ends
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), files.tiff);
}

TEST_F(Drop, ADropWhileALoadRunsLosesNothing) {
    loadPhantomOct();
    // This is a copy of the whole state, taken before the held load starts, against which the
    // refused drop is compared.
    const ScanState before = window->scan();
    Gate gate;
    holdALoad(gate);
    const QString other = dir.filePath("other.tif");
    QFile::copy(files.tiff, other);
    prompter.choices.push_back(0);  // other.tif, asked about as an OCT is loaded: OCT
    // One file of each route is dropped: a plain volume, a .mat file and a bundle. The drop counts
    // as accepted although none of them loads, and the message below names each of them with one
    // shared reason.
    const DragOutcome o = dropOnWindow({other, files.mat, files.bundle});
    EXPECT_TRUE(o.dropAccepted);
    EXPECT_EQ(status(),
              "Some dropped files were not loaded: eye.mat, eye.qvdimage, other.tif (a volume load is already in progress)");
    EXPECT_EQ(window->scan().generation, before.generation);
    // Pointers are compared here and not contents, so reloading an equal volume would fail the
    // check too.
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    EXPECT_EQ(window->scan().curve_data_dict, before.curve_data_dict);
    // The Load Data button too.
    const auto m = urls({other});
    prompter.choices.push_back(0);  // OCT data is loaded: the question comes, answered OCT
    dragAndDrop(window->ui()->pushButton_loadData, m.get());
    EXPECT_EQ(status(), "A volume load is already in progress");
    EXPECT_EQ(window->scan().generation, before.generation);
    // The reader loops until the gate opens, so without this line the wait here and the one for
    // job threads in TearDown would not come to an end.
    gate.open = true;
    ASSERT_TRUE(waitForLoad());
}

TEST_F(Drop, FilesPastTheSizeLimitAreNotRead) {
    loadPhantomOct();
    const ScanState before = window->scan();
    // The cap is set after the OCT is in, since it applies to eye.tif as well and would have
    // stopped that first load.
    FileIO::setReadSizeCap(1000);
    prompter.choices.push_back(0);
    const DragOutcome o = dropOnWindow({files.tiff, files.qvd});
    EXPECT_TRUE(o.dropAccepted);
    EXPECT_TRUE(status().startsWith("Some dropped files were not loaded: ")) << status().toStdString();
    EXPECT_TRUE(status().contains("eye.tif (it is past the size limit of 1000 bytes)")) << status().toStdString();
    EXPECT_TRUE(status().contains("eye_seg.qvd (it is past the size limit of 1000 bytes)")) << status().toStdString();
    // The size is found out before a load starts, so there is nothing to wait for and the reasons
    // are already in the status bar when the drop returns.
    EXPECT_FALSE(window->loading()._volume_load_worker());
    EXPECT_EQ(window->scan().generation, before.generation);
}

TEST_F(Drop, DamagedOctFileIsReported) {
    const QString cut = dir.filePath("cut.tif");
    QFile::copy(files.tiff, cut);
    // The copy keeps its first 300 bytes, so it still begins like a TIFF but lacks most of its
    // image data.
    QFile(cut).resize(300);
    dropOnWindow({cut});
    ASSERT_TRUE(waitForLoad());
    // Unlike a file past the size limit, a damaged one gets as far as the background load, so its
    // failure is shown when that load ends.
    EXPECT_TRUE(status().startsWith("Failed to load volume data: Could not read the OCT file 'cut.tif'"))
        << status().toStdString();
    EXPECT_FALSE(window->scan().oct_data_raw);
}

TEST_F(Drop, NamesWithSpacesAndNonAsciiLetters) {
    const QString odd = dir.filePath(QString::fromUtf8("scan 1 \xc3\xa9\xe6\x89\xab.tif"));
    ASSERT_TRUE(QFile::copy(files.tiff, odd));
    const auto m = std::make_unique<QMimeData>();
    // The URL is turned into its percent-encoded text and parsed again, so the space arrives as
    // %20 and the other letters as encoded UTF-8 bytes. The path field has to show the decoded
    // file name.
    m->setUrls({QUrl(QUrl::fromLocalFile(odd).toString(QUrl::FullyEncoded))});
    dragAndDrop(body(), m.get());
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), odd);
    EXPECT_TRUE(window->scan().oct_data_raw);
}

TEST_F(Drop, FolderOfFilesIsScannedWithoutFollowingLinks) {
    const QString folder = dir.filePath("visit");
    QDir(dir.path()).mkpath("visit/sub");
    QFile::copy(files.tiff, folder + "/a.tif");
    QFile::copy(files.qvd, folder + "/sub/b_seg.qvd");  // not in the scan's suffixes
    FileIO::write_curve_qvd_file(folder + "/sub/c.json.qvd", phantom.curves);
    // The link sub/loop points back to the folder itself, so a scan that followed links would go
    // round in it.
    ASSERT_EQ(::symlink(folder.toLocal8Bit().constData(), (folder + "/sub/loop").toLocal8Bit().constData()), 0);
    // linked.tif has an OCT suffix, so a followed link would add a second OCT candidate next to
    // a.tif.
    ASSERT_EQ(::symlink(files.octaTiff.toLocal8Bit().constData(), (folder + "/linked.tif").toLocal8Bit().constData()), 0);
    const DragOutcome o = dropOnWindow({folder});
    EXPECT_TRUE(o.dropAccepted);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), folder + "/a.tif");
    EXPECT_TRUE(window->scan().oct_data_raw);
    EXPECT_EQ(prompter.count("choose"), 0);  // only a.tif was taken: no question
}

TEST_F(Drop, SegmentationJsonOnTheWindowLoadsAsCurves) {
    loadPhantomOct();
    const QString json = writeJsonCurves(dir.filePath("eye.json"));
    // Holding the pointer lets the test tell that the same array is still installed after the
    // curves came in, and not a reloaded equal one.
    const ArrayPtr oct = window->scan().oct_data_raw;
    dropOnWindow({json});
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(window->scan().oct_data_raw, oct);  // a segmentation adds to what is loaded
    ASSERT_TRUE(window->scan().gCurve_data);
    EXPECT_EQ(window->scan().gCurve_data->curve("ILM")->at<double>({2, 3}), 12.5);
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), json);
}

TEST_F(Drop, OctaFileOfAnotherShapeAskedAndKeptOut) {
    loadPhantomOct();
    // Three frames against the loaded five, with equal rows and A-scans, so the two volumes differ
    // in one dimension only.
    strataview::phantom::PhantomOptions o;
    o.frames = 3;
    o.rows = 64;
    o.ascans = 24;
    const auto small = strataview::phantom::make_phantom(o);
    const QString octa = dir.filePath("small_octa.tif");
    // The content is the small phantom's OCT array. It counts as OCTA because of the answer to the
    // type question.
    FileIO::write_stack_image_file(octa, small.oct);
    // A path already in the field shows whether a refused file leaves the old text alone.
    window->ui()->lineEdit_OCTAFilename->setText("/previous/octa.tif");
    const ArrayPtr oct = window->scan().oct_data_raw;
    prompter.choices.push_back(1);                          // typed: OCTA
    // Both answers are queued before the drop. The type is asked first, then the mismatch of 3 and
    // 5 frames raises the question of which volume stays.
    prompter.questionAnswers.push_back(QMessageBox::No);    // keep the OCT
    dropOnWindow({octa});
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(window->scan().oct_data_raw, oct);
    EXPECT_FALSE(window->scan().octa_data_raw);
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), "/previous/octa.tif");
    EXPECT_EQ(status(), "OCTA not loaded: size does not match OCT");
    // Answered the other way the OCTA replaces the OCT and the store follows it.
    prompter.choices.push_back(1);
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    dropOnWindow({octa});
    ASSERT_TRUE(waitForLoad());
    // Yes gives up the five-frame OCT. The curve store then has to take three frames, or its
    // curves would not fit the volume that is left.
    EXPECT_FALSE(window->scan().oct_data_raw);
    ASSERT_TRUE(window->scan().octa_data_raw);
    EXPECT_EQ(window->scan().curve_data_dict->volumeSize(), (VolumeSize{3, 64, 24}));
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), octa);
}

// ---- label volumes ----------------------------------------------------------------

TEST_F(Drop, LabelTiffTypedSegIsReadInTheBackgroundThenConverted) {
    loadPhantomOct();
    const QString labels = dir.filePath("eye_labels.tif");
    FileIO::write_stack_image_file(labels, labelsFor(phantom.oct->shape()));
    prompter.choices.push_back(2);  // Seg
    const DragOutcome o = dropOnWindow({labels});
    EXPECT_TRUE(o.dropAccepted);
    EXPECT_TRUE(window->loading()._volume_load_worker());  // read on a background load, not on this thread
    ASSERT_TRUE(waitForLoad());
    ASSERT_EQ(prompter.count("choose"), 1);
    EXPECT_EQ(prompter.calls.back().text, "OCT data is already loaded.\n\nLoad 'eye_labels.tif' as:");
    const CurveSetPtr set = window->scan().gCurve_data;
    ASSERT_TRUE(set);
    ASSERT_EQ(set->curves.size(), 14u);
    EXPECT_EQ(set->curve("PVD")->at<double>({1, 1}), 10.0);
    // The label volume starts label k + 1 on row 10 + 2k. The first of the 14 boundaries, with k =
    // 0, lies on row 10, and the last, with k = 13, on row 10 + 26 = 36.
    EXPECT_EQ(set->curve("CHOROID")->at<double>({1, 1}), 36.0);
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), labels);
    // The transfer name is the file name, made a variable name.
    EXPECT_TRUE(window->ui()->lineEdit_transfer_seg_name->text().startsWith("eye_labels"));
}

TEST_F(Drop, LabelVolumeOfAnotherShapeIsRefused) {
    loadPhantomOct();
    const ScanState before = window->scan();
    const QString labels = dir.filePath("wrong_labels.tif");
    // Only the A-scan count differs, 20 against 24, so a check of frames and rows alone would let
    // this volume through.
    FileIO::write_stack_image_file(labels, labelsFor({5, 64, 20}));
    prompter.choices.push_back(2);
    dropOnWindow({labels});
    ASSERT_TRUE(waitForLoad());
    // The refusal goes to the status bar, where it names both shapes, and no warning box opens.
    EXPECT_EQ(prompter.count("warning"), 0);
    EXPECT_EQ(status(), "'wrong_labels.tif' not loaded: it cannot be read as a layer segmentation: "
                        "its shape (5, 64, 20) differs from the loaded volume's (5, 64, 24)");
    EXPECT_EQ(window->scan().generation, before.generation);
}

TEST_F(Drop, DamagedLabelTiffIsReportedAndChangesNothing) {
    loadPhantomOct();
    const ScanState before = window->scan();
    const QString cut = dir.filePath("cut_labels.tif");
    // The start of the OCT file serves as a broken label file, since cut to 300 bytes its content
    // no longer matters.
    QFile::copy(files.tiff, cut);
    QFile(cut).resize(300);
    prompter.choices.push_back(2);  // Seg
    dropOnWindow({cut});
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(prompter.count("critical"), 0);
    EXPECT_TRUE(status().startsWith("'cut_labels.tif' not loaded: ")) << status().toStdString();
    // The text has to run more than three characters past the prefix, so a message with an empty
    // reason fails without the test fixing the reader's wording.
    EXPECT_GT(status().size(), QString("'cut_labels.tif' not loaded: ").size() + 3);
    EXPECT_EQ(window->scan().generation, before.generation);
}

// ---- qvd and mat files, bundles ---------------------------------------------------------

TEST_F(Drop, MatFileWithOctOctaAndCurvesLoadsAsAGroup) {
    const DragOutcome o = dropOnWindow({files.mat});
    EXPECT_TRUE(o.dropAccepted);
    ASSERT_TRUE(waitForLoad());  // the read
    ASSERT_TRUE(waitForLoad());  // the group load it started
    // waitForLoad() returns at once in a gap between loads, so the test also waits for the OCT
    // itself and then once more for whatever load still runs.
    ASSERT_TRUE(pumpUntil([&] { return window->scan().oct_data_raw != nullptr; }, 30000));
    ASSERT_TRUE(waitForLoad());
    const ScanState& s = window->scan();
    // The arrays went through a file and are new objects, so their contents are compared.
    EXPECT_TRUE(arraysEqual(*s.oct_data_raw, *phantom.oct));
    ASSERT_TRUE(s.octa_data_raw);
    EXPECT_TRUE(arraysEqual(*s.octa_data_raw, *phantom.octa));
    ASSERT_TRUE(s.gCurve_data);
    EXPECT_TRUE(arraysEqual(*s.gCurve_data->curve("RPEBM"), *phantom.curves->curve("RPEBM")));
    // One file supplied the three parts, so each of the three path fields shows it.
    for (QLineEdit* f : {window->ui()->lineEdit_OCTFilename, window->ui()->lineEdit_OCTAFilename, window->ui()->lineEdit_SegFilename})
        EXPECT_EQ(f->text(), files.mat);
    EXPECT_EQ(status(), "Data Loaded");
}

TEST_F(Drop, MatFileWithOctaOfAnotherShapeAsksWhichStays) {
    strataview::phantom::PhantomOptions o;
    o.frames = 3;
    o.rows = 64;
    o.ascans = 24;
    const auto small = strataview::phantom::make_phantom(o);
    const QString mat = dir.filePath("mixed.mat");
    // The file disagrees with itself: its OCT has five frames and its OCTA three, so the question
    // comes although nothing was loaded before.
    FileIO::write_mat_file(mat, ValueDict{{"oct", phantom.oct}, {"octa", small.oct}});
    window->ui()->lineEdit_OCTAFilename->setText("/previous/octa.tif");
    prompter.questionAnswers.push_back(QMessageBox::No);  // keep the OCT
    dropOnWindow({mat});
    ASSERT_TRUE(pumpUntil([&] { return window->scan().oct_data_raw && !window->loading()._volume_load_worker(); }, 30000));
    EXPECT_FALSE(window->scan().octa_data_raw);
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), "/previous/octa.tif");
    // The load counts as done because the OCT is in. The part left out is added to the same
    // message, as a separate text would be overwritten.
    EXPECT_EQ(status(), "Data Loaded - OCTA not loaded: size does not match OCT");
    // Answered Yes, the OCTA stays and the store follows its shape.
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    dropOnWindow({mat});
    // The OCT from the first drop is still loaded, so this wait has to look for the OCTA, which
    // only the second drop installs.
    ASSERT_TRUE(pumpUntil([&] { return window->scan().octa_data_raw && !window->loading()._volume_load_worker(); }, 30000));
    EXPECT_FALSE(window->scan().oct_data_raw);
    EXPECT_EQ(window->scan().curve_data_dict->volumeSize(), (VolumeSize{3, 64, 24}));
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), mat);
}

TEST_F(Drop, SegmentationOfAnotherSizeIsRefusedAndTheVolumeStays) {
    loadPhantomOct();
    const ScanState before = window->scan();
    const QString other = dir.filePath("other.json");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The curves match the size given beside them, 2 frames of 3 A-scans, so the set is valid in
    // itself. Only the comparison with the loaded (5, 64, 24) volume can refuse it.
    f.write(R"({"volume_size": [2, 64, 3], "curves": {"ILM": [[1, 2, 3], [4, 5, 6]]}})");
    // Unlike the helper's file, this one is still in scope during the drop, so it is closed by
    // hand to get its content onto the disk first.
    f.close();
    dropOnWindow({other});
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().startsWith("Segmentation not loaded: ")) << status().toStdString();
    EXPECT_EQ(window->scan().generation, before.generation);
    EXPECT_EQ(window->scan().curve_data_dict, before.curve_data_dict);
}

TEST_F(Drop, OwnBundleLoadsAsAGroup) {
    dropOnWindow({files.bundle});
    // The OCT is waited for by name because the bundle may pass through more than one load before
    // its data is installed.
    ASSERT_TRUE(pumpUntil([&] { return window->scan().oct_data_raw != nullptr; }, 30000));
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(window->scan().gCurve_data);
    EXPECT_TRUE(arraysEqual(*window->scan().gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
}

TEST_F(Drop, ForeignBundleFieldIsPickedAndTyped) {
    loadPhantomOct();
    const QString foreign = dir.filePath("other.qi");
    // Both fields hold the same array and differ only in name and kind, so the different outcomes
    // below come from "data" and "label" and not from the content.
    save_extension_data(make_bundle({BundleField("flow", "data", phantom.octa), BundleField("seg", "label", phantom.octa)},
                                    "other-writer"),
                        foreign, "other-writer");
    // Two questions come in turn, and their answers have separate meanings: 0 is the first field
    // in the list, and 1 is OCTA in the type question.
    prompter.choices = {0, 1};  // the field "flow", then typed OCTA
    dropOnWindow({foreign});
    ASSERT_TRUE(pumpUntil([&] { return window->scan().octa_data_raw != nullptr; }, 30000));
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(arraysEqual(*window->scan().octa_data_raw, *phantom.octa));
    EXPECT_TRUE(window->scan().oct_data_raw);  // a group without OCT resets nothing
    // Loading the phantom's OCT asked nothing, so the first recorded call is the field choice.
    EXPECT_EQ(prompter.calls[0].title, "Select Data Field - other.qi");
    // A label field is told and not loaded.
    prompter.choices = {1};
    dropOnWindow({foreign});
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(status(), "'other.qi' not loaded: 'seg' holds label data, which this extension does not display");
}

TEST_F(Drop, BareArrayInAQvdFileIsTypedEachWay) {
    const QString bare = write("bare.qvd", ValueDict{{"data", phantom.oct}});
    struct Case {
        int answer;
        bool oct, octa, seg;
    };
    // Cancel comes first and must leave both volumes empty, then the same file is taken once as
    // OCT and once as OCTA.
    for (const Case c : {Case{3, false, false, false}, Case{0, true, false, false}, Case{1, false, true, false}}) {
        // Without the reset, the volume of the case before would still be there and would satisfy
        // the checks of the next one.
        window->_reset_for_new_data(true);
        prompter.choices.push_back(c.answer);
        dropOnWindow({bare});
        ASSERT_TRUE(waitForLoad());
        // A cancelled choice installs no volume, so waiting for one would only run into the time
        // limit. The other two cases need the wait because the typed array is installed after the
        // read.
        if (c.oct || c.octa) {
            ASSERT_TRUE(pumpUntil([&] { return window->scan().hasVolume(); }, 30000));
        }
        ASSERT_TRUE(waitForLoad());
        EXPECT_EQ(window->scan().oct_data_raw != nullptr, c.oct) << c.answer;
        EXPECT_EQ(window->scan().octa_data_raw != nullptr, c.octa) << c.answer;
        EXPECT_EQ(prompter.calls.back().title, "Select Data Type");
        EXPECT_EQ(prompter.calls.back().text, "Variable 'bare.qvd' is a 3D numpy array.\nShape: (5, 64, 24)\nData type: "
                                              "uint16\n\nWhich type of data is this?");
    }
    // Seg: the array is read as a label volume, which a phantom volume is not.
    window->_reset_for_new_data(true);
    // Here the array itself is the content of the file, while bare.qvd holds it in a dictionary
    // under one key.
    const QString labelFile = write("labels.qvd", Value(labelsFor({5, 64, 24})));
    prompter.choices.push_back(2);
    dropOnWindow({labelFile});
    ASSERT_TRUE(pumpUntil([&] { return window->scan().gCurve_data != nullptr; }, 30000));
    EXPECT_EQ(window->scan().gCurve_data->volume_size, (VolumeSize{5, 64, 24}));
    // With no volume loaded there is no size to compare with, so the store takes its size from the
    // labels.
    EXPECT_EQ(window->scan().curve_data_dict->volumeSize(), (VolumeSize{5, 64, 24}));
    EXPECT_FALSE(window->scan().hasVolume());
}

TEST_F(Drop, CurveQvdWithoutVolumesOpensTheFieldChoice) {
    loadPhantomOct();
    prompter.choices.push_back(0);  // "(whole file) [curve set]"
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    dropOnWindow({files.qvd});
    ASSERT_TRUE(pumpUntil([&] { return prompter.count("question") == 1; }, 30000));
    // Two questions were recorded, the field choice and then the segmentation question, so the
    // choice is the one before the last.
    const ScriptedPrompter::Call& picker = prompter.calls[prompter.calls.size() - 2];
    EXPECT_EQ(picker.kind, "item");
    EXPECT_EQ(picker.title, "Load QVD Data - eye_seg.qvd");
    // This stops the test before options[0] is read from a list that is too short.
    ASSERT_GE(picker.options.size(), 2);
    EXPECT_EQ(picker.options[0], "(whole file) [curve set]");
    // The 14 items are the phantom's boundaries, offered as a field of their own beside the whole
    // file.
    EXPECT_TRUE(picker.options.contains("curves [dict, 14 items]")) << picker.options.join(" | ").toStdString();
    EXPECT_EQ(prompter.calls.back().text, "Variable 'eye_seg.qvd' is segmentation data.\n\nLoad as segmentation?");
    ASSERT_TRUE(window->scan().gCurve_data);
    EXPECT_TRUE(arraysEqual(*window->scan().gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), files.qvd);
    // Cancelled, nothing is loaded.
    const quint64 generation = window->scan().generation;
    prompter.choices.push_back(-1);
    dropOnWindow({files.qvd});
    ASSERT_TRUE(pumpUntil([&] { return status() == "No data field selected"; }, 30000));
    EXPECT_EQ(window->scan().generation, generation);
}

TEST_F(Drop, DamagedAndUnusableQvdMatFilesAreTold) {
    // The upper-case suffix is still taken as a .qvd file. The message shows the suffix in lower
    // case and the file name as it is on disk.
    const QString broken = dir.filePath("broken.QVD");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a qvd file");
    f.close();
    dropOnWindow({broken});
    ASSERT_TRUE(pumpUntil([&] { return status().startsWith("Failed to read .qvd file 'broken.QVD': "); }, 30000));
    EXPECT_GT(status().size(), QString("Failed to read .qvd file 'broken.QVD': ").size()) << "a reason follows";
    // This file can be read, but a list is neither an array nor a dictionary with volumes or
    // curves, so the message differs from that of a broken file.
    const QString list = write("list.qvd", ValueList{Value(1), Value("a")});
    dropOnWindow({list});
    ASSERT_TRUE(pumpUntil([&] { return status() == "Unrecognized data in .qvd file"; }, 30000));
    EXPECT_FALSE(window->scan().hasVolume());
}

// A dropped file that cannot be loaded is told in the status bar, with its
// name and why; no box opens.
TEST_F(Drop, EachRefusedFileIsToldInTheStatusBar) {
    const QString cutBundle = dir.filePath("cut.qvdimage");
    QFile::copy(files.bundle, cutBundle);
    QFile(cutBundle).resize(200);
    const QString scalar = dir.filePath("scalar.mat");
    FileIO::write_mat_file(scalar, ValueDict{{"x", Value(1.5)}});
    const QString flat = dir.filePath("flat.mat");
    // The array has two dimensions, so the refusal names its shape, (4, 6), where the scalar's
    // names only its type.
    FileIO::write_mat_file(flat, ValueDict{{"x", NdArray::full<double>({4, 6}, 1.0)}});
    struct Case {
        QString file;
        QString status;  // the text shown, or its start when it ends in "("
    };
    const std::vector<Case> cases{
        {cutBundle, "'cut.qvdimage' not loaded: ("},
        {scalar, "'scalar.mat' not loaded: it holds a float, not a 3D array or segmentation data"},
        {flat, "'flat.mat' not loaded: it holds a 2D array of shape (4, 6), not a 3D array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Assigning the list drops an answer the case before did not use, so each case starts with
        // exactly one.
        prompter.choices = {0};  // the field question, where one is asked
        // The old text is cleared so that the wait below can only be met by a message of this
        // case.
        window->ui()->statusbar->clearMessage();
        dropOnWindow({c.file});
        // A trailing "(" is a marker and no part of the message. It is chopped, so the first case
        // waits for "'cut.qvdimage' not loaded: " and leaves the reason open; the other two cases
        // compare the full text.
        ASSERT_TRUE(pumpUntil([&] { return status().startsWith(c.status.chopped(c.status.endsWith('(') ? 1 : 0)); }, 30000))
            << status().toStdString();
        if (c.status.endsWith('(')) EXPECT_GT(status().size(), c.status.size() + 3) << "the reason is missing";
        else EXPECT_EQ(status(), c.status);
        EXPECT_EQ(prompter.count("warning") + prompter.count("critical") + prompter.count("information"), 0);
        EXPECT_FALSE(window->scan().hasVolume());
    }
}

// A dropped .qvd or .mat file whose segmentation is no curve set loads its
// volume and says that the segmentation was not loaded, and why.
TEST_F(Drop, ASegmentationThatIsNoCurveSetIsNamedAsNotLoaded) {
    // The OCT is good, but the curve entry has a word where a volume size belongs, so only the
    // segmentation part can fail.
    const ValueDict content{{"oct", phantom.oct}, {"curve", Value(ValueDict{{"volume_size", Value("none")}})}};
    for (const QString& name : {QStringLiteral("odd_seg.mat"), QStringLiteral("odd_seg.qvd")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        if (name.endsWith(".mat")) FileIO::write_mat_file(path, content);
        else FileIO::write_qvd_file(path, Value(content));
        // The second file would otherwise meet the first one's OCT, and the wait could end before
        // its own load had done anything.
        window->_reset_for_new_data(true);
        dropOnWindow({path});
        ASSERT_TRUE(pumpUntil([&] { return window->scan().oct_data_raw && !window->loading()._volume_load_worker(); }, 30000));
        EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), path);
        // The field must not name a file from which no segmentation was taken.
        EXPECT_NE(window->ui()->lineEdit_SegFilename->text(), path);
        const QString start = "Data Loaded - segmentation not loaded: ";
        EXPECT_TRUE(status().startsWith(start)) << status().toStdString();
        EXPECT_GT(status().size(), start.size() + 3) << "the reason is missing";
    }
}

// A dropped file small on disk whose arrays are past the read size limit
// names the limit.
TEST_F(Drop, ArraysPastTheSizeLimitNameTheLimit) {
    // 5 x 64 x 24 values of two bytes make 15360 bytes in memory, and zeros pack into far fewer on
    // disk.
    const ArrayPtr zeros = NdArray::zeros(DType::UInt16, {5, 64, 24});
    for (const QString& name : {QStringLiteral("zeros.mat"), QStringLiteral("zeros.qvd")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        if (name.endsWith(".mat")) FileIO::write_mat_file(path, ValueDict{{"oct", zeros}});
        else FileIO::write_qvd_file(path, Value(ValueDict{{"oct", zeros}}));
        // The cap lies 100 bytes above the file's own size, so the file passes a check of its size
        // and only the unpacked array goes past the limit.
        const qint64 cap = QFileInfo(path).size() + 100;
        // The test means something only while the cap is below the array's 15360 bytes, that is,
        // while the writers compress. If they stopped, this line would fail first.
        ASSERT_LT(cap, 15360);
        FileIO::setReadSizeCap(cap);
        dropOnWindow({path});
        // The last four characters of the name are its suffix, so the prefix reads "Failed to read
        // .mat file 'zeros.mat': " for the first file.
        const QString start = QString("Failed to read %1 file '%2': ").arg(name.right(4), name);
        ASSERT_TRUE(pumpUntil([&] { return status().startsWith(start); }, 30000)) << status().toStdString();
        EXPECT_TRUE(status().endsWith(QString("past the size limit of %1 bytes").arg(cap))) << status().toStdString();
        EXPECT_FALSE(window->scan().hasVolume());
        // The cap was computed for this file and must not apply to the next one.
        FileIO::setReadSizeCap(0);
    }
}

// ---- workspace variables ------------------------------------------------------------------

class WorkspaceDrop : public Drop {
protected:
    void SetUp() override {
        Drop::SetUp();
        context.reset(sdk::makeStandardAppContext("", "dark"));
        manager = qobject_cast<sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
        // The base SetUp has already built a window without a context. It is replaced here by one
        // with a parent and an app context, which then needs the fixed suffixes set again.
        window = std::make_unique<StrataView>(&parent, context.get());
        useSuffixes();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // parent and context belong to this class and are destroyed before the base's members,
        // window among them. A QWidget deletes its children, so a window still alive then would be
        // deleted a second time by its unique_ptr.
        window.reset();
        Drop::TearDown();
    }
    DragOutcome dropVariable(const QString& name) {
        // The "ws." prefix marks the text as a variable; the rest is the name looked up in the
        // workspace.
        const auto m = text("ws." + name);
        return dragAndDrop(body(), m.get());
    }
    QWidget parent;
    std::unique_ptr<sdk::AppContext> context;
    sdk::WorkspaceManager* manager = nullptr;
};

TEST_F(WorkspaceDrop, VariablesAreTypedAndInstalledAtOnce) {
    // Three usable variables and two that must be refused: flat has two dimensions and word is a
    // string.
    manager->update_workspace_data(ValueDict{{"vol", phantom.oct},
                                             {"flow", phantom.octa},
                                             {"seg", ValueDict{{"curve", phantom.curves->toValue()}}},
                                             {"flat", NdArray::zeros(DType::UInt8, {4, 4})},
                                             {"word", "hello"}},
                                   "test");
    window->workspace()._update_datasource_dropdown();
    prompter.choices.push_back(0);
    EXPECT_TRUE(dropVariable("vol").dropAccepted);
    // No wait is needed, since the data is already in memory and is installed during the drop.
    // Equal pointers show that the scan shares the workspace's array and holds no copy.
    EXPECT_EQ(window->scan().oct_data_raw, phantom.oct);
    EXPECT_EQ(window->ui()->comboBox_OCT->currentText(), "vol");
    EXPECT_EQ(window->ui()->lineEdit_transfer_oct_name->text(), "vol");
    EXPECT_EQ(status(), "Loaded OCT data from 'vol'");
    prompter.choices.push_back(1);
    EXPECT_TRUE(dropVariable("flow").dropAccepted);
    EXPECT_EQ(window->scan().octa_data_raw, phantom.octa);
    // The text now opens with a note that OCT is loaded, because the first drop installed vol.
    EXPECT_EQ(prompter.calls.back().text,
              "OCT data is already loaded.\n\nVariable 'flow' is a 3D array.\nShape: (5, 64, 24)\nData type: uint16\n\nLoad it as:");
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(dropVariable("seg").dropAccepted);
    EXPECT_TRUE(arraysEqual(*window->scan().gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
    EXPECT_EQ(window->ui()->comboBox_Seg->currentText(), "seg");
    EXPECT_EQ(window->ui()->lineEdit_transfer_seg_name->text(), "seg");

    // Four drops follow that must change nothing: a flat array, a string, an unknown name and a
    // cancelled choice. One check at the end covers them together.
    const quint64 generation = window->scan().generation;
    EXPECT_FALSE(dropVariable("flat").dropAccepted);
    EXPECT_EQ(prompter.calls.back().text,
              "Variable 'flat' is not a 3D array.\nExpected: 3D array (frames, rows, cols)\nGot: 2D array with shape (4, 4)");
    EXPECT_FALSE(dropVariable("word").dropAccepted);
    EXPECT_EQ(prompter.calls.back().text, "Variable 'word' has unsupported type.\nExpected: numpy.ndarray (3D) or dict "
                                          "(segmentation)\nGot: str");
    EXPECT_FALSE(dropVariable("missing").dropAccepted);
    EXPECT_EQ(prompter.calls.back().title, "Variable Not Found");
    prompter.choices.push_back(3);  // Cancel
    EXPECT_FALSE(dropVariable("vol").dropAccepted);
    EXPECT_EQ(window->scan().generation, generation);
}

TEST_F(WorkspaceDrop, AnOctaOfAnotherShapeRebuildsTheStore) {
    strataview::phantom::PhantomOptions o;
    o.frames = 3;
    o.rows = 64;
    o.ascans = 24;
    const auto small = strataview::phantom::make_phantom(o);
    manager->update_workspace_data(ValueDict{{"vol", phantom.oct}, {"small", small.oct}}, "test");
    prompter.choices.push_back(0);
    dropVariable("vol");
    prompter.choices.push_back(1);
    // As with files, the type is asked first and the size question second, but here both come
    // during the drop itself and no load has to be awaited.
    prompter.questionAnswers.push_back(QMessageBox::No);
    dropVariable("small");
    EXPECT_EQ(status(), "OCTA not loaded: size does not match OCT");
    EXPECT_FALSE(window->scan().octa_data_raw);
    prompter.choices.push_back(1);
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    dropVariable("small");
    EXPECT_FALSE(window->scan().oct_data_raw);
    // The volume size and the curve store have to change together, from five frames to three,
    // since the store is laid out by that size.
    EXPECT_EQ(window->scan().volume_size, (VolumeSize{3, 64, 24}));
    EXPECT_EQ(window->scan().curve_data_dict->volumeSize(), (VolumeSize{3, 64, 24}));
}

TEST_F(WorkspaceDrop, AFailedInstallIsALoadError) {
    // A Bool array with three dimensions passes the shape check and gets its type question, so the
    // failure comes only when it is installed.
    manager->update_workspace_data(ValueDict{{"mask", NdArray::zeros(DType::Bool, {2, 3, 4})}}, "test");
    const quint64 generation = window->scan().generation;
    prompter.choices.push_back(0);
    EXPECT_FALSE(dropVariable("mask").dropAccepted);
    ASSERT_EQ(prompter.count("critical"), 1);
    // A failed variable is told in a box, where a dropped file's failure goes to the status bar.
    // The state from before the drop has to remain.
    EXPECT_EQ(prompter.calls.back().title, "Load Error");
    EXPECT_TRUE(prompter.calls.back().text.startsWith("Failed to load variable 'mask':\n")) << prompter.calls.back().text.toStdString();
    EXPECT_EQ(window->scan().generation, generation);
}

TEST_F(WorkspaceDrop, AnEmptyWorkspaceIsNotAvailable) {
    EXPECT_FALSE(dropVariable("anything").dropAccepted);
    // With no variables at all the title differs from the "Variable Not Found" that an unknown
    // name gets in a filled workspace.
    EXPECT_EQ(prompter.calls.back().title, "Workspace Not Available");
}

// ---- path fields and the Load Data button ---------------------------------------------------

TEST_F(Drop, PathFieldsTakeTheFirstPathAndLoadNothing) {
    QLineEdit* field = window->ui()->lineEdit_OCTAFilename;
    field->setText("/before.tif");
    const auto m = urls({files.octaTiff, files.tiff});
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, m.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    // The colour shows that the field would take the drop, and it has to be gone once the drop is
    // done.
    EXPECT_EQ(field->styleSheet(), "background-color: rgba(150,200,150,200);");
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, m.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &drop);
    EXPECT_EQ(field->styleSheet(), "");
    EXPECT_EQ(field->text(), files.octaTiff);
    // A drop on a path field only fills in text, and loading stays a separate step.
    EXPECT_FALSE(window->loading()._volume_load_worker());
    // A workspace name gives no path: the text stays.
    const auto ws = text("ws.vol");
    dragAndDrop(field, ws.get());
    EXPECT_EQ(field->text(), files.octaTiff);
    // The OCT field completes its partners as typing does.
    const auto oct = urls({dir.filePath("missing.tif")});
    // The path does not exist. The field takes it all the same, and the message shows that the OCT
    // field goes on to look for the file.
    dragAndDrop(window->ui()->lineEdit_OCTFilename, oct.get());
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), dir.filePath("missing.tif"));
    EXPECT_EQ(status(), "File not found");
}

TEST_F(Drop, LoadDataButtonLoadsTheFirstPath) {
    QPushButton* button = window->ui()->pushButton_loadData;
    const auto m = urls({files.tiff});
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, m.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->text(), "Drop Here to Load Data");
    QDragLeaveEvent leave;
    // Both ways out of a drag, leaving and dropping, have to give the button its normal caption
    // back.
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->text(), "Load Data");
    dragAndDrop(button, m.get());
    EXPECT_EQ(button->text(), "Load Data");
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(window->scan().oct_data_raw);

    const auto ws = text("ws.vol");
    dragAndDrop(button, ws.get());
    EXPECT_EQ(status(), "No valid file path found in dropped data");
    const auto img = urls({dir.filePath("volume.img")});
    // The file is not on disk, but the closed type question ends the attempt first, so the message
    // speaks of a cancelled load and not of a missing file.
    prompter.choices.push_back(-1);
    dragAndDrop(button, img.get());
    EXPECT_EQ(status(), "Load cancelled");
    // A .MAT file goes to the payload reader whatever its case.
    const QString upper = dir.filePath("EYE.MAT");
    QFile::copy(files.mat, upper);
    const auto mat = urls({upper});
    dragAndDrop(button, mat.get());
    EXPECT_TRUE(window->loading()._volume_load_worker());
    // The field still shows the .tif from the first load, so the change to this path marks the
    // arrival of the .mat file's data.
    ASSERT_TRUE(pumpUntil([&] { return window->ui()->lineEdit_OCTFilename->text() == upper; }, 30000));
    ASSERT_TRUE(waitForLoad());
}

}  // namespace
