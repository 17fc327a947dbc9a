// The view transforms, tested on the window's form with the parts they work
// with (store, frame box, read-outs) and a recording panel, without the
// window; the swaps of the store are checked on the whole window.

#include "pump_until.h"
#include "recording_panel.h"
#include "ui_StrataViewForm.h"
#include "window/FrameBrowser.h"
#include "window/ScanGeometry.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"

#include "qorvex/core/errors.h"
#include "qorvex/workers/job_runner.h"
#include "tools/phantom/phantom.h"

#include <QApplication>
#include <QMainWindow>
#include <QProgressDialog>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using qorvex::ArrayPtr;
using qorvex::DType;
using qorvex::NdArray;

namespace {

// Global because a Qt message handler is a plain function and cannot capture state. Tests clear it
// before they install the handler.
QStringList gWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtWarningMsg) gWarnings << msg;
}

// Element (f, r, a) holds f * 10000 + r * 100 + a.
ArrayPtr indexVolume(std::int64_t f, std::int64_t r, std::int64_t a) {
    // Filled with the last axis fastest. Element (1, 2, 3) holds 10203, and values stay unique
    // while r and a are at most 100, so a value tells which voxel it came from.
    qorvex::ArrayBuilder b(DType::Int32, {f, r, a});
    auto* p = b.data<std::int32_t>();
    for (std::int64_t i = 0; i < f; ++i)
        for (std::int64_t j = 0; j < r; ++j)
            for (std::int64_t k = 0; k < a; ++k) *p++ = static_cast<std::int32_t>(i * 10000 + j * 100 + k);
    return std::move(b).finish();
}

// Installs `oct` and `octa` as loaded, with a zero curve store of their size.
void loadInto(ScanStore& store, const ArrayPtr& oct, const ArrayPtr& octa) {
    // View and raw pointers start as the same object, which is how an untransformed view looks in
    // the store.
    ScanState next = store.scan();
    next.oct_data = next.oct_data_raw = oct;
    next.octa_data = next.octa_data_raw = octa;
    // OCT sets the size where both are given. At least one must be non-null, as v is dereferenced
    // next.
    const auto& v = oct ? oct : octa;
    next.volume_size = {v->dim(0), v->dim(1), v->dim(2)};
    next.curve_data_dict = qorvex::create_zero_curve_dict(v->dim(0), v->dim(1), v->dim(2));
    // The entry for no mirror and axis order 0,1,2, matching the untransformed volumes.
    next.gCurve_data = next.curve_data_dict->get("None_012");
    store.install(std::move(next));
}

// The view transforms on the window's form. The panel's redraw requests
// (onTabChanged from the window, the panel's own redraws) land in `recording`.
struct Loaded {
    // recording and store come before host, so they outlive it and the parts that get it as their
    // parent. Those parts are plain pointers that Loaded itself does not delete.
    RecordingPanel recording;
    ScanStore store;
    QMainWindow host;
    Ui_StrataView form;
    StatusReadouts* status = nullptr;
    FrameBrowser* frameBrowser = nullptr;
    ViewTransforms* viewTransforms = nullptr;

    explicit Loaded(ArrayPtr oct = nullptr, ArrayPtr octa = nullptr) {
        // The widgets exist from here on; the parts below take pointers to them.
        form.setupUi(&host);
        const PanelLookup panel = [this] { return &recording; };
        status = new StatusReadouts(form.statusbar, store, &host);
        frameBrowser = new FrameBrowser(form.spinBox_frameIdx, form.lineEdit_totalFrame, form.centralwidget,
                                        form.statusbar, *status, panel, &host);
        viewTransforms = new ViewTransforms({form.comboBox_flatten, form.comboBox_permute, form.comboBox_flip,
                                             form.spinBox_roi_top, form.spinBox_roi_bot, form.pushButton_auto_roi},
                                            store, *frameBrowser, *status, form.statusbar, &host, panel,
                                            [this](bool autoRange, bool roiUpdate) {
                                                recording.onTabChanged(autoRange, roiUpdate);
                                            });
        // Loading comes after the wiring, and the record is cleared last, so a test counts redraws
        // from zero.
        if (oct || octa) loadInto(store, oct, octa);
        recording.calls.clear();
    }
    RecordingPanel* panel() { return &recording; }
    Ui_StrataView* ui() { return &form; }
    const ScanState& scan() const { return store.scan(); }
    ViewTransforms& transforms() { return *viewTransforms; }
    StatusReadouts& readouts() { return *status; }
};

// Waits until the flattening has delivered and its thread is gone.
void finishJobs(Loaded& l) {
    EXPECT_TRUE(pumpUntil([&] { return !l.viewTransforms->flattenJob() && qorvex::workers::liveJobThreads() == 0; }));
}

}  // namespace

TEST(ViewTransforms, EveryAxisOrderAndMirrorIsAViewOfTheLoadedVolume) {
    Loaded l(indexVolume(10, 20, 30));
    auto& w = l;
    const QStringList permutes{"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"};
    const QStringList flips{"None", "Left-Right", "Up-Down"};
    for (const auto& flip : flips) {
        for (const auto& permute : permutes) {
            w.ui()->comboBox_flip->setCurrentText(flip);
            w.ui()->comboBox_permute->setCurrentText(permute);
            // setCurrentText signals nothing when the box already shows the text, so the direct
            // call makes sure the transform has run for this combination.
            w.transforms().onTransform_changed();
            const auto axes = qorvex::parsePermute(permute);
            const std::array<std::int64_t, 3> raw{10, 20, 30};
            const auto& view = w.scan().oct_data;
            ASSERT_EQ(view->shape(), (qorvex::Shape{raw[axes[0]], raw[axes[1]], raw[axes[2]]})) << permute.toStdString();
            // The same buffer means the volume is viewed in another order, not copied.
            EXPECT_EQ(view->buffer(), w.scan().oct_data_raw->buffer());
            for (const std::array<std::int64_t, 3> i : {std::array<std::int64_t, 3>{0, 0, 0}, {1, 2, 3}, {view->dim(0) - 1, 4, 2}}) {
                // Undoes the view's steps in reverse. The mirror acts on the view's own axes, so
                // it is undone first, then each view axis is mapped to its source axis. For order
                // 2,0,1 with Left-Right the view is 30 x 10 x 20; index (1, 2, 3) mirrors to (1,
                // 2, 16), which is source (2, 16, 1), value 21601.
                std::array<std::int64_t, 3> j = i;
                if (flip == "Left-Right") j[2] = view->dim(2) - 1 - i[2];
                if (flip == "Up-Down") j[1] = view->dim(1) - 1 - i[1];
                std::array<std::int64_t, 3> src{};
                for (int k = 0; k < 3; ++k) src[axes[k]] = j[k];
                EXPECT_EQ(view->at<std::int32_t>({i[0], i[1], i[2]}), src[0] * 10000 + src[1] * 100 + src[2])
                    << permute.toStdString() << " " << flip.toStdString();
            }
            // Each order and mirror has its own curve set in the dictionary; the current one must
            // be that very object, so that edits land in it.
            EXPECT_EQ(w.scan().gCurve_data, w.scan().curve_data_dict->get(qorvex::generate_curve_dict_key(permute, flip)));
            EXPECT_EQ(w.ui()->lineEdit_totalFrame->text(), QString::number(view->dim(0)));
            EXPECT_EQ(w.ui()->spinBox_frameIdx->maximum(), view->dim(0));
            // The top row is an index, at most rows - 1; the bottom is an exclusive end and may
            // equal the row count.
            EXPECT_EQ(w.ui()->spinBox_roi_top->maximum(), view->dim(1) - 1);
            EXPECT_EQ(w.ui()->spinBox_roi_bot->maximum(), view->dim(1));
        }
    }
}

TEST(ViewTransforms, IdentityKeepsTheSameObjectAndBoxChangesRedraw) {
    Loaded l(indexVolume(4, 6, 8));
    auto& w = l;
    const auto raw = w.scan().oct_data_raw;
    w.transforms().onTransform_changed();
    // Compares pointers: order 0,1,2 without a mirror must not even create a new view object.
    EXPECT_EQ(w.scan().oct_data, raw);
    EXPECT_EQ(w.readouts().status_data_shape()->text(), "4x6x8");
    l.panel()->calls.clear();
    w.ui()->comboBox_permute->setCurrentText("2,1,0");
    // onTransform_changed first (its redraw with auto range), then onPermute_changed.
    ASSERT_GE(l.panel()->calls.size(), 2u);
    EXPECT_EQ(l.panel()->calls.back().what, "_refreshGUI");
    EXPECT_EQ(l.panel()->calls.back().items, UpdateUIItems{});
    // size() is unsigned, so the size check above also keeps this subtraction from wrapping.
    const auto& redraw = l.panel()->calls[l.panel()->calls.size() - 2];
    EXPECT_EQ(redraw.what, "onTabChanged");
    EXPECT_TRUE(redraw.a);
}

TEST(ViewTransforms, OnlyOctaLeavesFrameAndRoiLimitsAlone) {
    Loaded l(nullptr, indexVolume(4, 6, 8));
    auto& w = l;
    w.ui()->comboBox_permute->setCurrentText("2,1,0");
    EXPECT_EQ(w.scan().octa_data->shape(), (qorvex::Shape{8, 6, 4}));
    EXPECT_FALSE(w.scan().oct_data);
    // OCTA alone does not move these limits: the new view has 8 frames, yet the box stays at 1.
    EXPECT_EQ(w.ui()->spinBox_frameIdx->maximum(), 1);
    EXPECT_EQ(w.ui()->lineEdit_totalFrame->text(), "1");  // the form's own text
    EXPECT_EQ(w.readouts().status_data_shape()->text(), "8x6x4");
}

TEST(ViewTransforms, NothingLoadedChangesNothing) {
    Loaded w;
    w.ui()->comboBox_permute->setCurrentText("2,1,0");
    EXPECT_FALSE(w.scan().gCurve_data);
    EXPECT_EQ(w.panel()->count("onTabChanged"), 0);
}

TEST(ViewTransforms, FlatteningRunsOnlyWhenDueAndFollowsLaterViews) {
    strataview::phantom::PhantomOptions options;
    options.frames = 6;
    options.rows = 96;
    options.ascans = 40;
    const auto phantom = strataview::phantom::make_phantom(options);
    Loaded l(phantom.oct);
    auto& w = l;
    // Replaces the zero curves that loadInto put there, so the flattening has the phantom's layers
    // to work from.
    w.scan().curve_data_dict->set("None_012", phantom.curves);

    // Choosing the method starts the work as a job, so the results can be read only after
    // finishJobs.
    w.ui()->comboBox_flatten->setCurrentText("Fitting");
    finishJobs(w);
    ASSERT_TRUE(w.scan().oct_data_flatten_raw);
    EXPECT_EQ(w.scan().current_flatten_method, "Fitting");
    EXPECT_NE(w.scan().flatten_baseline, -1);
    ASSERT_TRUE(w.scan().flatten_offset);
    EXPECT_EQ(w.scan().oct_data_flatten, w.scan().oct_data_flatten_raw);
    EXPECT_TRUE(w.scan().curve_data_dict->get("None_012")->flatten_offset);
    // Held for pointer comparison: the same object later means no new flattening ran. Keeping the
    // pointer also keeps the old volume alive, so a new one cannot reuse its address.
    const auto fitted = w.scan().oct_data_flatten_raw;

    w.ui()->comboBox_permute->setCurrentText("0,2,1");  // no new flattening
    EXPECT_EQ(w.scan().oct_data_flatten_raw, fitted);
    // The 6 x 96 x 40 result is viewed in the new order, over the same buffer.
    EXPECT_EQ(w.scan().oct_data_flatten->shape(), (qorvex::Shape{6, 40, 96}));
    EXPECT_EQ(w.scan().oct_data_flatten->buffer(), fitted->buffer());

    w.ui()->comboBox_flatten->setCurrentText("RPE-BM");
    finishJobs(w);
    EXPECT_NE(w.scan().oct_data_flatten_raw, fitted);
    EXPECT_EQ(w.scan().current_flatten_method, "RPE-BM");
    const auto followed = w.scan().oct_data_flatten_raw;
    w.ui()->comboBox_flatten->setCurrentText("None");  // the held result stays
    EXPECT_EQ(w.scan().oct_data_flatten_raw, followed);
    // Fitting was computed before, but the RPE-BM result replaced it; one result is held at a
    // time, so it runs again.
    w.ui()->comboBox_flatten->setCurrentText("Fitting");
    finishJobs(w);
    EXPECT_NE(w.scan().oct_data_flatten_raw, followed);
    for (auto* dlg : w.host.findChildren<QProgressDialog*>()) EXPECT_FALSE(dlg->isVisible());
}

TEST(ViewTransforms, FailedFlatteningCommitsNothingAndClosesItsDialog) {
    // OCT and OCTA of different shapes cannot be flattened together.
    Loaded l(indexVolume(4, 6, 8), indexVolume(4, 6, 9));
    auto& w = l;
    w.ui()->comboBox_flatten->setCurrentText("Fitting");
    finishJobs(w);
    // The method and the baseline keep their unflattened values, None and -1, so no half-finished
    // result is left.
    EXPECT_EQ(w.scan().current_flatten_method, "None");
    EXPECT_EQ(w.scan().flatten_baseline, -1);
    EXPECT_FALSE(w.scan().oct_data_flatten_raw);
    EXPECT_TRUE(w.ui()->statusbar->currentMessage().startsWith("Error: "));
    for (auto* dlg : w.host.findChildren<QProgressDialog*>()) EXPECT_FALSE(dlg->isVisible());
}

TEST(ViewTransforms, FailedFlatteningPutsTheFlattenBoxBack) {
    Loaded l(indexVolume(4, 6, 8), indexVolume(4, 6, 9));
    auto& w = l;
    w.ui()->comboBox_permute->setCurrentText("1,0,2");
    w.ui()->comboBox_flatten->setCurrentText("RPE-BM");
    finishJobs(w);
    // The flatten box goes back, while the axis order, chosen earlier and already applied, stays.
    EXPECT_EQ(w.ui()->comboBox_flatten->currentText(), "None");
    EXPECT_EQ(w.ui()->comboBox_permute->currentText(), "1,0,2");
    EXPECT_FALSE(w.scan().isFlattenedView());
    EXPECT_TRUE(w.ui()->statusbar->currentMessage().startsWith("Error: "));
}

TEST(ViewTransforms, UnusableAxisOrderPutsTheBoxesBack) {
    Loaded l(indexVolume(4, 6, 8));
    auto& w = l;
    w.ui()->comboBox_permute->setCurrentText("1,0,2");
    const auto view = w.scan().oct_data;
    // 0,0,1 names one axis twice, so it is no permutation. It has to be added because
    // setCurrentText on a box that is not editable picks existing items only.
    w.ui()->comboBox_permute->addItem("0,0,1");
    w.ui()->comboBox_permute->setCurrentText("0,0,1");
    EXPECT_EQ(w.ui()->comboBox_permute->currentText(), "1,0,2");
    EXPECT_EQ(w.scan().oct_data, view);
    EXPECT_TRUE(w.ui()->statusbar->currentMessage().startsWith("Error: "));
}

TEST(ViewTransforms, RoiIsClampedBeforeTheNewMaximaThenRecomputed) {
    Loaded l(NdArray::zeros(DType::UInt8, {3, 496, 5}));
    auto& w = l;
    // Raised first, because a spin box clips setValue to its maximum and 600 would be lost.
    w.ui()->spinBox_roi_top->setMaximum(999);
    w.ui()->spinBox_roi_bot->setMaximum(999);
    w.ui()->spinBox_roi_top->setValue(100);
    w.ui()->spinBox_roi_bot->setValue(600);
    w.panel()->calls.clear();
    w.transforms().onTransform_changed();
    // A volume of zeros has no bright tissue: the full height.
    EXPECT_EQ(w.ui()->spinBox_roi_top->value(), 0);
    EXPECT_EQ(w.ui()->spinBox_roi_bot->value(), 496);
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "ROI updated");
    // The views are drawn once, with the new region.
    EXPECT_EQ(w.panel()->count("onTabChanged"), 1);
}

TEST(FlipText, CodesBecomeBoxTexts) {
    // Box texts pass through unchanged, and an empty or null code means no mirror.
    const std::vector<std::pair<QString, QString>> table{{"LeftRight", "Left-Right"}, {"UpDown", "Up-Down"},
                                                         {"None", "None"},           {"Left-Right", "Left-Right"},
                                                         {"", "None"},               {QString(), "None"}};
    for (const auto& [code, text] : table) EXPECT_EQ(ViewTransforms::_ui_flip_text(code), text) << code.toStdString();
}

TEST(AutoRoi, UnusableVolumesGetTheFullHeightWithAWarning) {
    struct Case {
        const char* name;
        ArrayPtr volume;
        const char* max;
    };
    // The height is the middle dimension, 7, even for a volume with no frames. One infinite voxel
    // among finite ones is enough to give up, and the maximum is then reported as inf.
    const std::vector<Case> cases{
        {"zeros", NdArray::zeros(DType::UInt16, {2, 7, 3}), "0.0"},
        {"negatives", NdArray::full<float>({2, 7, 3}, -3.0f), "-3.0"},
        {"infinity", NdArray::fromVector<double>({1, 7, 1}, {1, 2, INFINITY, 4, 5, 6, 7}), "inf"},
        {"all NaN", NdArray::full<float>({2, 7, 3}, NAN), "nan"},
        {"no voxels", NdArray::zeros(DType::Float32, {0, 7, 3}), "nan"},
    };
    for (const auto& c : cases) {
        gWarnings.clear();
        // Installed around the one call and put back before the checks, so other output keeps its
        // usual handler.
        auto previous = qInstallMessageHandler(captureWarnings);
        const auto roi = ViewTransforms::_calculate_roi_safe(c.volume);
        qInstallMessageHandler(previous);
        EXPECT_EQ(roi, (std::pair<int, int>{0, 7})) << c.name;
        EXPECT_EQ(gWarnings, QStringList{QStringLiteral("Auto ROI: insufficient bright pixels for surface fitting "
                                                        "(max=%1), using full height").arg(c.max)})
            << c.name;
    }
}

TEST(AutoRoi, BrightTissueReachesTheHostAndItsValueFailureFallsBack) {
    strataview::phantom::PhantomOptions options;
    options.rows = 200;
    const auto phantom = strataview::phantom::make_phantom(options);
    const auto [top, bottom] = ViewTransforms::_calculate_roi_safe(phantom.oct);
    EXPECT_GT(top, 0);
    EXPECT_LE(bottom, 200);
    EXPECT_LT(top, bottom);

    // A flat positive volume passes the bright test but shows no tissue band.
    gWarnings.clear();
    auto previous = qInstallMessageHandler(captureWarnings);
    // All voxels are 50, so the maximum is positive; the failure comes from the later step and is
    // caught, giving the full height of 9.
    const auto roi = ViewTransforms::_calculate_roi_safe(NdArray::full<std::uint8_t>({2, 9, 4}, 50));
    qInstallMessageHandler(previous);
    EXPECT_EQ(roi, (std::pair<int, int>{0, 9}));
    ASSERT_EQ(gWarnings.size(), 1);
    EXPECT_TRUE(gWarnings[0].startsWith("Auto ROI: calculate_roi failed (")) << gWarnings[0].toStdString();

    // NaN voxels reach the host as 0.0, in a copy: the loaded volume is untouched.
    auto withNan = NdArray::fromVector<float>({1, 4, 1}, {NAN, 1, 2, 3});
    ViewTransforms::_calculate_roi_safe(withNan);
    EXPECT_TRUE(std::isnan(withNan->at<float>({0, 0, 0})));
}

TEST(AutoRoi, OnlyOctaSetsTheBoxesWithoutRedraw) {
    Loaded l(nullptr, NdArray::zeros(DType::UInt8, {2, 30, 4}));
    auto& w = l;
    // Loading OCTA alone does not raise the region limits, so without this the value 30 could be
    // clipped.
    w.ui()->spinBox_roi_bot->setMaximum(100);
    w.transforms().onAutoROI();
    EXPECT_EQ(w.ui()->spinBox_roi_bot->value(), 30);
    EXPECT_EQ(l.panel()->count("onTabChanged"), 0);
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "ROI updated");
    Loaded empty;
    empty.transforms().onAutoROI();
    EXPECT_EQ(empty.ui()->statusbar->currentMessage(), "No data is loaded");
}

TEST(ScanSwaps, EverySwapMovesTheGenerationAndAFailureSwapsNothing) {
    // Declared before the window, so it is in place while the window is built and outlives it.
    PanelFactoryScope factory;
    StrataView w;
    // Runs events queued by the constructor now, so a late one cannot swap the store during the
    // counts.
    QCoreApplication::processEvents();
    loadInto(w.store(), indexVolume(4, 6, 8), nullptr);
    // The view change needs a loaded volume, so the reset comes last. One action must give one
    // swap, even where a box change runs more than one handler.
    const std::vector<std::pair<const char*, std::function<void()>>> swaps{
        {"view change", [&] { w.ui()->comboBox_flip->setCurrentText("Up-Down"); }},
        {"resolution", [&] { w.scanGeometry().updateResolution({PyNumber(1), PyNumber(2), PyNumber(3)}, {PyNumber(4), PyNumber(5)}); }},
        {"install", [&] { w.store().install(w.scan().withVolumes({.octa = indexVolume(4, 6, 8)})); }},
        {"reset", [&] { w._reset_for_new_data(); }},
    };
    for (const auto& [what, swap] : swaps) {
        const quint64 before = w.scan().generation;
        swap();
        EXPECT_EQ(w.scan().generation, before + 1) << what;
    }
    // An unusable order is refused before anything is installed: the counter and the view object
    // both stay.
    Loaded v(indexVolume(4, 6, 8));
    const quint64 before = v.scan().generation;
    const auto view = v.scan().oct_data;
    v.ui()->comboBox_permute->addItem("0,0,1");
    v.ui()->comboBox_permute->setCurrentText("0,0,1");
    EXPECT_EQ(v.scan().generation, before);
    EXPECT_EQ(v.scan().oct_data, view);
}
