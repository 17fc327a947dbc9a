// On a real display, through the main window: a phantom volume loaded into
// StrataView, the AI Seg button pressed, and the run's curve set installed in
// the window's store and drawn on B-frame A in all fourteen boundary colours.
// A reload while a run goes drops the run's result; the run's progress
// dialog is wide enough for its title. The sample scripts/run.sh opens,
// loaded as a user loads it, is segmented on the automatic ROI the load puts
// into the ROI boxes with no A-scan of any boundary far off.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ViewTransforms.h"
#include "window/ScanStore.h"
#include "window/VolumeLoading.h"
#include "modal_closer.h"
#include "phantom.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "traced_scans.h"
#include "ui_StrataSideCtrlPanelUI.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The weight store's cache for this run, fixed before the store's first use.
QTemporaryDir& modelCache() {
    static QTemporaryDir dir;
    return dir;
}
const bool kCacheSet = [] { return qputenv("QORVEX_EXT_MODEL_CACHE_DIR", modelCache().path().toUtf8()); }();

constexpr std::int64_t kFrames = 6, kRows = 480, kAscans = 160;


class AiScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kCacheSet);
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = kRows;
        o.ascans = kAscans;
        o.seed = 5;
        phantom = strataview::phantom::make_phantom(o);
        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);
        load(phantom.oct);
    }
    void TearDown() override { EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; })); }

    void load(const qorvex::ArrayPtr& oct) {
        window->store().install(window->scan().withVolumes({.oct = oct, .resetFlattening = true}));
        window->ui()->spinBox_frameIdx->setRange(1, static_cast<int>(oct->dim(0)));
        window->ui()->spinBox_frameIdx->setValue(static_cast<int>(oct->dim(0)) / 2 + 1);
        window->transforms().onTransform_changed();
    }

    strataview::phantom::Phantom phantom;
    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
};

TEST_F(AiScreen, TheRunDrawsAllFourteenBoundaryColoursOnBFrameA) {
    // No ROI: the run crops automatically and fills the ROI boxes.
    window->ui()->spinBox_roi_top->setValue(0);
    window->ui()->spinBox_roi_bot->setValue(0);
    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));

    const ScanState& scan = window->scan();
    ASSERT_TRUE(scan.gCurve_data);
    EXPECT_EQ(scan.curve_data_dict->get("None_012"), scan.gCurve_data);
    ASSERT_EQ(scan.gCurve_data->curves.size(), 14u);
    ASSERT_TRUE(scan.gRF_labelVolume);
    EXPECT_EQ(scan.gRF_labelVolume->shape(), (qorvex::Shape{kFrames, kRows, kAscans}));
    EXPECT_TRUE(window->ui()->statusbar->currentMessage().startsWith("Segmentation Done in "));
    EXPECT_EQ(window->ui()->spinBox_roi_bot->value() - window->ui()->spinBox_roi_top->value(), 416);

    // Zoomed to the retina, as a user looking at the boundaries would.
    double top = kRows, bottom = 0;
    for (const auto& [name, curve] : scan.gCurve_data->curves)
        for (double v : curve->toVector<double>()) top = std::min(top, v), bottom = std::max(bottom, v);
    panel->bframes().widgets().plotA->viewBox()->setRange(QRectF(0, top - 12, kAscans, bottom - top + 24));
    QTest::qWait(300);
    QApplication::processEvents();

    const QImage shot = panel->bframes().widgets().viewA->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + "/bframe_a_after_ai.png");
    for (const BoundaryUi& b : panel->boundaries().rows())
        EXPECT_GE(pixelsNear(shot, b.color->color(), 24), 10) << b.key.toStdString();
}

// A window manager draws the title, often larger and bold, centred between
// the window's icon and its buttons: the progress dialog leaves room for the
// whole title at a quarter more than its own font, in bold, with three
// title-bar buttons on either side.
TEST_F(AiScreen, TheProgressDialogIsWideEnoughForItsTitle) {
    panel->sideForm().pushButton_ai_seg->click();
    QProgressDialog* dialog = panel->aiRun().progressDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "AI Layer Segmentation");
    QFont titleFont = dialog->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(QFontInfo(titleFont).pointSizeF() * 1.25);
    const int buttons = 6 * dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog);
    EXPECT_GE(dialog->width(), QFontMetrics(titleFont).horizontalAdvance(dialog->windowTitle()) + buttons);
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        dialog->grab().save(QString::fromUtf8(dir) + "/ai_progress_dialog.png");
    dialog->close();  // ends the run
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
}

TEST_F(AiScreen, AReloadDuringTheRunDropsItsResult) {
    panel->sideForm().pushButton_ai_seg->click();
    ASSERT_TRUE(panel->aiRun().worker());
    // New data arrives while the model runs.
    strataview::phantom::PhantomOptions o;
    o.frames = kFrames;
    o.rows = kRows;
    o.ascans = kAscans;
    o.seed = 9;
    load(strataview::phantom::make_phantom(o).oct);
    const qorvex::CurveSetPtr fresh = window->scan().gCurve_data;
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }));
    EXPECT_EQ(window->scan().gCurve_data, fresh);
    EXPECT_FALSE(window->scan().gRF_labelVolume);
    EXPECT_TRUE(window->ui()->statusbar->currentMessage().startsWith("AI segmentation result discarded: "));
    EXPECT_TRUE(panel->sideForm().pushButton_ai_seg->isEnabled());
}

TEST(AiSampleScreen, TheSampleOnItsAutomaticRoiHasNoBoundaryFarFromWhereItLies) {
    ASSERT_TRUE(kCacheSet);
    QTemporaryDir dir;
    const strataview::phantom::Phantom sample = strataview::phantom::make_phantom(strataview::phantom::sampleOptions());
    const auto files = strataview::phantom::write_phantom_files(sample, dir.path(), QStringLiteral("phantom"));
    ScriptedPrompter prompter;
    ModalCloser closer;
    StrataView window;
    StrataPanel* panel = showWindowWithPanel(window);
    ASSERT_TRUE(panel);

    // The OCT path typed into its field (its OCTA partner and segmentation
    // follow), then Load Data.
    auto& u = *window.ui();
    u.lineEdit_OCTFilename->setFocus();
    QTest::keyClicks(u.lineEdit_OCTFilename, files.tiff);
    QTest::mouseClick(u.pushButton_loadData, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return window.scan().oct_data && !window.loading()._volume_load_worker(); }));
    const int top = u.spinBox_roi_top->value(), bottom = u.spinBox_roi_bot->value();
    ASSERT_GT(bottom, 0);
    EXPECT_GT(top, 0) << "the automatic ROI of the sample starts below its first row";

    // AI Seg, covering the loaded segmentation.
    prompter.questionAnswers.push_back(QMessageBox::Yes);
    QTest::mouseClick(panel->sideForm().pushButton_ai_seg, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !panel->aiRun().worker(); }, 120000));
    EXPECT_TRUE(u.statusbar->currentMessage().startsWith("Segmentation Done in ")) << u.statusbar->currentMessage().toStdString();
    EXPECT_EQ(u.spinBox_roi_top->value(), top);
    EXPECT_EQ(u.spinBox_roi_bot->value(), bottom);

    const qorvex::CurveSetPtr found = window.scan().gCurve_data;
    ASSERT_TRUE(found);
    strataview::evaluation::TracedErrors errors;
    errors.add(*found, strataview::evaluation::fullyTraced(QStringLiteral("sample"), sample.oct, *sample.curves));
    for (int k = 0; k < 14; ++k) EXPECT_LE(errors.worstAScan(k), 10.0) << qorvex::boundaryKeys()[k].toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
