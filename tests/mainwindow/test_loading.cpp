// The window's loading: Load Data through the background load, cancel and
// failure leaving the window as it was, refusals, partner files, workspace
// boxes and damaged files.

#include "modal_closer.h"
#include "recording_panel.h"
#include "scan_edit.h"
#include "scripted_prompter.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "ui_StrataViewForm.h"

#include "loading/auto_roi.h"
#include "loading/load_jobs.h"
#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/sdk/app_context.h"
#include "qorvex/utils/fileIO.h"
#include "tools/phantom/phantom.h"

#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace qorvex;
using namespace strataview::loading;

namespace {


// The tests below expect volume size {5, 64, 24} and a frame count of "5", which come from these
// numbers. Changing frames, rows or ascans here means changing those expectations too.
strataview::phantom::Phantom smallPhantom() {
    strataview::phantom::PhantomOptions o;
    o.frames = 5;
    o.rows = 64;
    o.ascans = 24;
    o.octa = true;
    return strataview::phantom::make_phantom(o);
}

// Each test gets its own files on disk and its own window. A test fills the three path fields with
// setFields, starts a load, and pumps events through waitForLoad until the window holds no worker.
// Tests that need a load stopped halfway skip the fields and hand a Gate's job straight to
// _start_volume_load.
class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs against a
        // folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        phantom = smallPhantom();
        files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
        window = std::make_unique<StrataView>();
        QCoreApplication::processEvents();  // the deferred panel
    }
    void TearDown() override {
        window.reset();
        // Job threads can outlive the window that started them. Waiting here keeps them from
        // running on into the next test, and lets them finish while the temporary folder still
        // exists, since it goes only with the fixture.
        EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    }
    // A changed OCT field looks for partner files and may write to the status bar, as the partner
    // test further down shows. Its signals are blocked here so that the three fields hold just
    // what the test passed.
    void setFields(const QString& oct, const QString& octa, const QString& seg) {
        auto& u = *window->ui();
        u.lineEdit_OCTFilename->blockSignals(true);
        u.lineEdit_OCTFilename->setText(oct);
        u.lineEdit_OCTFilename->blockSignals(false);
        u.lineEdit_OCTAFilename->setText(octa);
        u.lineEdit_SegFilename->setText(seg);
    }
    // True once the window has let go of its worker, which is also the case when no load was
    // started. After a cancel this comes before the job's thread has ended, so a test with a Gate
    // on its stack must wait for liveJobThreads as well.
    bool waitForLoad() { return pumpUntil([&] { return !window->loading()._volume_load_worker(); }); }
    QString status() const { return window->ui()->statusbar->currentMessage(); }

    // The panel factory, prompter and closer are in place before SetUp builds the window, and as
    // members declared ahead of it they are destroyed after it.
    PanelFactoryScope panels;
    ScriptedPrompter prompter;
    ModalCloser closer;
    QTemporaryDir dir;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomFiles files;
    // Held by pointer so that SetUp can build it after the files are written, and a test can
    // destroy it in the middle of a load.
    std::unique_ptr<StrataView> window;
};

// A job whose reader waits for the test's go.
struct Gate {
    // Both flags are atomic because the test's thread and the job's thread share them: the test
    // sets open, the reader sets entered.
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    // The loader keeps a plain pointer to this Gate, so the Gate must live until the job's thread
    // has ended. The path need not exist, because the loader ignores its arguments and returns the
    // given volume, or throws when fail is set.
    LoadJob job(LoadKind kind, ArrayPtr volume, bool fail = false) {
        LoadJob j;
        j.kind = kind;
        j.path = "/nowhere/held.tif";
        j.volumeLoader = [this, volume, fail](const QString&, const ProgressCallback&) {
            // Set before the wait, so a test that sees entered knows the reader is running and
            // cannot return until open is set.
            entered = true;
            while (!open) QThread::msleep(2);
            if (fail) throw HostError(std::string("the disk went away"));
            return volume;
        };
        return j;
    }
};

TEST_F(Loading, LoadDataInstallsOctOctaAndSegmentation) {
    setFields(files.tiff, files.octaTiff, files.qvd);
    window->ui()->pushButton_loadData->click();
    ASSERT_TRUE(waitForLoad());
    const ScanState& s = window->scan();
    ASSERT_TRUE(s.oct_data_raw && s.octa_data_raw && s.gCurve_data && s.curve_data_dict);
    EXPECT_TRUE(arraysEqual(*s.oct_data_raw, *phantom.oct));
    EXPECT_TRUE(arraysEqual(*s.octa_data_raw, *phantom.octa));
    // The order is frames, rows, ascans, the same as in smallPhantom.
    EXPECT_EQ(s.volume_size, (VolumeSize{5, 64, 24}));
    ASSERT_EQ(s.gCurve_data->curves.size(), phantom.curves->curves.size());
    EXPECT_TRUE(arraysEqual(*s.gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
    EXPECT_EQ(status(), "Data Loaded");
    EXPECT_EQ(window->ui()->lineEdit_totalFrame->text(), "5");
    EXPECT_EQ(window->ui()->spinBox_frameIdx->maximum(), 5);
    EXPECT_EQ(closer.closed, 1);  // the resolution dialog for the new OCT
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), files.tiff);
    // The region of interest worked out by the load job fills the ROI row.
    const auto [top, bottom] = autoRoi(phantom.oct);
    // The phantom has 64 rows. A region narrower than that makes the two box checks below mean
    // something, as values left at the full height could not pass them.
    EXPECT_LT(bottom - top, 64);
    EXPECT_EQ(window->ui()->spinBox_roi_top->value(), top);
    EXPECT_EQ(window->ui()->spinBox_roi_bot->value(), bottom);
}

// One MAT file stands in both volume fields. OCT and one curve are compared value for value, while
// for OCTA the test asks only that something was installed.
TEST_F(Loading, EachFormatReachesTheWindow) {
    // MAT volumes; segmentation from a bundle.
    setFields(files.mat, files.mat, files.bundle);
    window->ui()->pushButton_loadData->click();
    ASSERT_TRUE(waitForLoad());
    const ScanState& s = window->scan();
    ASSERT_TRUE(s.oct_data_raw && s.octa_data_raw && s.gCurve_data);
    EXPECT_TRUE(arraysEqual(*s.oct_data_raw, *phantom.oct));
    EXPECT_TRUE(arraysEqual(*s.gCurve_data->curve("RPEBM"), *phantom.curves->curve("RPEBM")));
}

TEST_F(Loading, SegmentationAloneOntoALoadedVolumeKeepsTheVolume) {
    setFields(files.tiff, "", "");
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    const ArrayPtr oct = window->scan().oct_data_raw;
    setFields("", "", files.qvd);
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    // Compares pointers, not contents: the second load must leave the very same array in place,
    // not an equal copy.
    EXPECT_EQ(window->scan().oct_data_raw, oct);
    ASSERT_TRUE(window->scan().gCurve_data);
    EXPECT_TRUE(arraysEqual(*window->scan().gCurve_data->curve("ILM"), *phantom.curves->curve("ILM")));
    EXPECT_EQ(closer.closed, 1);  // no resolution dialog without a new OCT
}

// One infinity in a float volume: the volume is shown with that voxel at the
// largest finite value, not as zeros, its range is that of the finite
// values, and the status bar says what was replaced.
TEST_F(Loading, OneInfinityIsReplacedAndNamedInTheStatusBar) {
    // An infinity needs a floating-point type. This converted volume stays undamaged and serves as
    // the reference for the expected values below.
    const ArrayPtr grey = phantom.oct->astype(DType::Float32);
    ArrayPtr damaged = grey->copy();
    // One element, at flat index 100, is damaged. The checks read the same index back, and index
    // 101 to see that its neighbour kept its value.
    const_cast<float*>(damaged->origin<float>())[100] = std::numeric_limits<float>::infinity();
    const QString path = dir.filePath("inf.tif");
    FileIO::write_stack_image_file(path, damaged);
    setFields(path, "", "");
    window->ui()->pushButton_loadData->click();
    ASSERT_TRUE(waitForLoad());
    const ScanState& s = window->scan();
    ASSERT_TRUE(s.oct_data_raw);
    // The expected range comes from the undamaged volume. This holds as long as element 100 was
    // not the only one with the lowest or highest value, since the loaded file no longer has its
    // original value.
    const MinMax finite = nanMinMax(*grey);
    EXPECT_EQ(s.oct_data_raw->toVector<double>()[100], finite.max);
    EXPECT_EQ(s.oct_data_raw->toVector<double>()[101], grey->toVector<double>()[101]);
    EXPECT_EQ(s.oct_data_range[0], finite.min);
    EXPECT_EQ(s.oct_data_range[1], finite.max);
    // The message counts what was replaced, and with a count of 1 it uses the singular "value".
    EXPECT_EQ(status(), "Data Loaded - 1 non-finite value of the OCT file replaced for display");
}

// Three kinds of unusable path at once: an empty OCT field, an OCTA file that does not exist, and
// a folder where a segmentation file belongs.
TEST_F(Loading, InvalidPathsChangeNothing) {
    setFields("", "/no/such.tif", dir.path());
    // The tests compare the scan's generation before and after to tell that nothing was installed.
    const quint64 generation = window->scan().generation;
    window->loading().loadData();
    // The refusal comes inside loadData itself, before any worker exists, so there is nothing to
    // wait for.
    EXPECT_EQ(status(), "Invalid file path");
    EXPECT_FALSE(window->loading()._volume_load_worker());
    EXPECT_EQ(window->scan().generation, generation);
}

TEST_F(Loading, CancelMidLoadLeavesTheWindowAsItWas) {
    setFields(files.tiff, "", files.qvd);
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    // A copy of the state that keeps the old array pointers, so the checks at the end can tell the
    // same arrays from newly installed ones.
    const ScanState before = window->scan();
    Gate gate;
    LoadContext ctx;
    ctx.mode = "loadData";
    ctx.has_oct = true;
    ctx.reset = true;
    // The held job would deliver a volume of {2, 3, 4}, unlike the one already loaded, so
    // installing it by mistake would show.
    window->loading()._start_volume_load({gate.job(LoadKind::Oct, NdArray::zeros(DType::UInt8, {2, 3, 4}))}, ctx);
    // Without this wait the cancel might arrive before the reader had started, and the test would
    // no longer cover a load in progress.
    ASSERT_TRUE(pumpUntil([&] { return gate.entered.load(); }));
    ASSERT_TRUE(window->loading()._volume_load_progress());
    auto* cancel = window->loading()._volume_load_progress()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    cancel->click();
    // Opened only after the cancel, so the reader's volume is bound to arrive too late.
    gate.open = true;
    ASSERT_TRUE(waitForLoad());
    // The window let go of the load at once; its thread runs down on its
    // own, and reads the gate until it does.
    ASSERT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    EXPECT_EQ(status(), "Load cancelled");
    EXPECT_EQ(window->scan().generation, before.generation);
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    EXPECT_EQ(window->scan().gCurve_data, before.gCurve_data);
    EXPECT_FALSE(window->loading()._volume_load_progress());
}

// The OCT job is let through while the OCTA job stays held. The load as a whole therefore cannot
// finish, and what the panel receives in the meantime can only be a preview.
TEST_F(Loading, AnEarlyVolumeIsAPreviewOnThePlotsOnly) {
    setFields(files.tiff, "", "");
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    const ScanState before = window->scan();
    ASSERT_FALSE(panels.made.empty());
    RecordingPanel* panel = panels.made.back();
    // The first load may already have handed volumes to the panel, so the test waits for the count
    // to grow beyond this one.
    const std::size_t handedBefore = panel->handed.size();
    Gate octGate, octaGate;
    const ArrayPtr early = NdArray::zeros(DType::UInt8, {2, 3, 4});
    LoadContext ctx;
    ctx.mode = "loadData";
    ctx.has_oct = true;
    ctx.has_octa = true;
    ctx.reset = true;
    window->loading()._start_volume_load(
        {octGate.job(LoadKind::Oct, early), octaGate.job(LoadKind::Octa, NdArray::zeros(DType::UInt8, {2, 3, 4}))}, ctx);
    octGate.open = true;
    ASSERT_TRUE(pumpUntil([&] { return panel->handed.size() > handedBefore && octaGate.entered.load(); }));
    ASSERT_TRUE(panel->handed.back());
    EXPECT_TRUE(arraysEqual(*panel->handed.back(), *early));
    // The preview reached the panel, yet the window's own scan still points to the volume loaded
    // before.
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    // Counted before the cancel, so that the last check sees only redraws that come after it.
    const int redraws = panel->count("_refreshGUI");
    window->loading()._volume_load_progress()->findChild<QPushButton*>()->click();
    octaGate.open = true;
    ASSERT_TRUE(waitForLoad());
    // Both gates are on this test's stack and the job reads them, so its thread must be gone
    // before the test returns.
    ASSERT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
    EXPECT_EQ(status(), "Load cancelled");
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    EXPECT_EQ(window->scan().generation, before.generation);
    EXPECT_GT(panel->count("_refreshGUI"), redraws);  // the plots are handed the window's volume again
}

TEST_F(Loading, FailureMidLoadLeavesTheWindowAsItWas) {
    setFields(files.tiff, "", "");
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    const ScanState before = window->scan();
    Gate gate;
    LoadContext ctx;
    ctx.mode = "loadData";
    ctx.has_oct = true;
    ctx.reset = true;
    // The null volume is never returned, because with fail set the reader throws first, once the
    // gate is open.
    window->loading()._start_volume_load({gate.job(LoadKind::Oct, nullptr, true)}, ctx);
    gate.open = true;
    ASSERT_TRUE(waitForLoad());
    // The reader's exception is thrown on the job's thread and has to come back as status text: a
    // fixed beginning, then the reader's own message.
    EXPECT_TRUE(status().startsWith("Failed to load volume data")) << status().toStdString();
    EXPECT_TRUE(status().contains("the disk went away"));
    EXPECT_EQ(window->scan().generation, before.generation);
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
}

TEST_F(Loading, SecondLoadWhileOneRunsIsRefusedBeforeAnyReset) {
    setFields(files.tiff, "", "");
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    const ScanState before = window->scan();
    Gate gate;
    LoadContext ctx;
    ctx.mode = "loadData";
    ctx.has_octa = true;
    // Held at its gate, this load cannot have ended when loadData is called again below.
    window->loading()._start_volume_load({gate.job(LoadKind::Octa, nullptr)}, ctx);
    setFields(files.tiff, "", files.qvd);
    window->loading().loadData();
    // Checked without pumping events, as the second call must refuse at once. The fields name
    // valid files, so the refusal is due to the running load and not to the paths.
    EXPECT_EQ(status(), "A volume load is already in progress");
    EXPECT_EQ(window->scan().generation, before.generation);
    EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    // Opened only after the checks, so that the first load was still in progress through all of
    // them.
    gate.open = true;
    ASSERT_TRUE(waitForLoad());
}

TEST_F(Loading, DamagedFilesEndWithAClearStatusAndNoChange) {
    setFields(files.tiff, "", "");
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    const ScanState before = window->scan();
    struct Case {
        QString oct, seg;
        QString status;
    };
    const QString cut = dir.filePath("cut.tif");
    QFile::copy(files.tiff, cut);
    // Cuts the copy to its first 200 bytes. The phantom's own file stays whole, as the first load
    // has already used it.
    QFile(cut).resize(200);
    const QString flat = dir.filePath("flat.mat");
    // A readable MAT file whose "oct" has two dimensions, where a volume needs three.
    FileIO::write_mat_file(flat, ValueDict{{"oct", NdArray::zeros(DType::UInt8, {3, 4})}});
    const QString badSeg = dir.filePath("bad.json");
    QFile f(badSeg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Valid JSON, but the rows of the curve have two values and one, so they cannot form a
    // rectangular array.
    f.write(R"({"volume_size": [5, 64, 24], "curves": {"ILM": [[1, 2], [3]]}})");
    f.close();
    // The cases run in one window, and each is compared with the state before the first, so a
    // change made by one of them would show in the later ones too. The bad segmentation comes
    // alone, which leaves nothing to install.
    for (const Case& c : {Case{cut, "", "Failed to load volume data: Could not read the OCT file 'cut.tif'"},
                          Case{flat, "", "Failed to load volume data: Could not read the OCT file 'flat.mat'"}, Case{"", badSeg, "No data was loaded"}}) {
        setFields(c.oct, "", c.seg);
        window->loading().loadData();
        ASSERT_TRUE(waitForLoad());
        EXPECT_TRUE(status().startsWith(c.status)) << status().toStdString() << " for " << c.oct.toStdString();
        EXPECT_EQ(window->scan().generation, before.generation);
        EXPECT_EQ(window->scan().oct_data_raw, before.oct_data_raw);
    }
}

// The counterpart of the lone bad segmentation above: here a good OCT file comes with it, so the
// load succeeds and the status names the part that was left out.
TEST_F(Loading, AnUnreadablePartIsNamedAndTheRestInstalled) {
    const QString badSeg = dir.filePath("eye.json");
    QFile f(badSeg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text stops right after the colon, so it does not parse as JSON at all.
    f.write("{\"curves\": ");
    f.close();
    setFields(files.tiff, "", badSeg);
    window->loading().loadData();
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(window->scan().oct_data_raw);
    EXPECT_TRUE(status().startsWith("Data Loaded (could not read segmentation file 'eye.json' (")) << status().toStdString();
}

TEST_F(Loading, ClosingTheWindowDuringALoadDetachesIt) {
    Gate gate;
    LoadContext ctx;
    ctx.mode = "loadData";
    ctx.has_oct = true;
    ctx.reset = true;
    window->loading()._start_volume_load({gate.job(LoadKind::Oct, NdArray::zeros(DType::UInt8, {2, 3, 4}))}, ctx);
    // The reader has to be inside its wait before the window goes, or the test would not cover
    // closing during a running load.
    ASSERT_TRUE(pumpUntil([&] { return gate.entered.load(); }));
    window->close();
    window.reset();
    gate.open = true;
    // Waits here and not just in TearDown, because the gate dies with this function while the
    // thread may still be reading it.
    EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }));
}

TEST_F(Loading, OctFieldCompletesPartnersFromTheSettings) {
    // The phantom's names follow the "_oct.tif" / "_octa.tif" pair and the "_seg.mat" suffix.
    QFile::copy(files.tiff, dir.filePath("p_oct.tif"));
    QFile::copy(files.octaTiff, dir.filePath("p_octa.tif"));
    FileIO::write_mat_file(dir.filePath("p_seg.mat"), ValueDict{{"curve", phantom.curves->toValue()}});
    // The path is set with quotes around it, and the field must drop them before looking for
    // partners. Signals are left on here, unlike in setFields, as they set off the completion:
    // p_oct.tif gives p_octa.tif and p_seg.mat.
    window->ui()->lineEdit_OCTFilename->setText("\"" + dir.filePath("p_oct.tif") + "\"");
    EXPECT_EQ(window->ui()->lineEdit_OCTFilename->text(), dir.filePath("p_oct.tif"));
    EXPECT_EQ(window->ui()->lineEdit_OCTAFilename->text(), dir.filePath("p_octa.tif"));
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), dir.filePath("p_seg.mat"));
    window->ui()->lineEdit_OCTFilename->setText(dir.filePath("missing.tif"));
    EXPECT_EQ(status(), "File not found");
}

TEST_F(Loading, OpenFileDialogFillsTheField) {
    // Queues the answer that the prompter gives to the next file dialog.
    prompter.files.push_back({files.qvd, {}});
    window->loading().on_openFileDialog("Seg");
    EXPECT_EQ(window->ui()->lineEdit_SegFilename->text(), files.qvd);
    ASSERT_EQ(prompter.count("open"), 1);
    EXPECT_EQ(prompter.calls.back().title, "Open Segmentation File");
    // The field name is case-sensitive: "seg" opens no dialog, so the count stays at 1.
    window->loading().on_openFileDialog("seg");
    EXPECT_EQ(prompter.count("open"), 1);
}

// Workspace variables are installed as soon as a box changes, without a load job, so nothing is
// pumped or waited for. The parent and the context are declared before the window and so outlive
// it.
TEST(WorkspaceLoading, BoxesInstallCheckedVariables) {
    QWidget parent;
    std::unique_ptr<sdk::AppContext> context(sdk::makeStandardAppContext("", "dark"));
    auto* manager = qobject_cast<sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
    const auto p = smallPhantom();
    manager->update_workspace_data(ValueDict{{"vol", p.oct}, {"seg", ValueDict{{"curve", p.curves->toValue()}}}},
                                   "test");
    StrataView w(&parent, context.get());
    w.ui()->comboBox_OCT->setCurrentText("vol");
    ASSERT_TRUE(w.scan().oct_data_raw);
    // The same pointer as the phantom's: the window takes over the workspace's array without
    // copying it.
    EXPECT_EQ(w.scan().oct_data_raw, p.oct);
    EXPECT_EQ(w.ui()->lineEdit_totalFrame->text(), "5");
    w.ui()->comboBox_Seg->setCurrentText("seg");
    ASSERT_TRUE(w.scan().gCurve_data);
    EXPECT_TRUE(arraysEqual(*w.scan().gCurve_data->curve("ILM"), *p.curves->curve("ILM")));
    // A variable that is no volume any more changes nothing.
    const quint64 generation = w.scan().generation;
    manager->update_workspace_data(ValueDict{{"vol", NdArray::zeros(DType::UInt8, {3, 4})}}, "test");
    // The box still shows "vol", and choosing the current entry again would emit no change. Moving
    // to index 0 with signals blocked makes the next choice a real change, without the window
    // reacting to the step in between.
    w.ui()->comboBox_OCT->blockSignals(true);
    w.ui()->comboBox_OCT->setCurrentIndex(0);
    w.ui()->comboBox_OCT->blockSignals(false);
    w.ui()->comboBox_OCT->setCurrentText("vol");
    EXPECT_EQ(w.scan().generation, generation);
    EXPECT_TRUE(w.ui()->statusbar->currentMessage().startsWith("Not loaded"));
}

}  // namespace
