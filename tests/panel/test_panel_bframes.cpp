// The B-frame views drawn from a phantom volume placed in a stand-in main
// window: what each redraw flag draws, the fast and slow B-frame B, the
// contrast spins, the background pixel work with its generation tokens, and
// image stacks saved with the panel contrast.

#include "phantom_host.h"
#include "scripted_prompter.h"

#include "StrataPanel/StrataPanel.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/render/bframe_pixels.h"
#include "qorvex/render/bframe_worker.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using qorvex::ArrayPtr;
using qorvex::render::Window;

// The three sizes differ, so a view cut along the wrong axis shows up in its shape.
constexpr std::int64_t kFrames = 12, kRows = 96, kAscans = 64;

// Expected pixels are computed here directly with the render functions and compared with what the
// panel put into its image items, so drawing in the background and on the GUI thread is held to
// the same result.
class PanelBFrames : public ::testing::Test {
protected:
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans, true);
        // The frame box counts from 1 and the volume from 0: box value 4 is frame 3 in the
        // expectations below.
        host = hostShowing(phantom, phantom.curves, 4);
        host->octaBox->setChecked(true);
        panel = std::make_unique<StrataPanel>(host);
    }

    void TearDown() override {
        // The panel goes first, and only then are its remaining job threads waited for, so that
        // none runs on into the next test.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }

    Window octWindow() const {
        // The bframeB spins set the OCT contrast of both B-frame A and B-frame B. They are read at
        // each call, so an expectation always follows their current values.
        return qorvex::render::contrastWindow(*phantom.oct, std::array<double, 2>{0.0, 1.0},
                                              panel->form().doubleSpinBox_bframeB_cmbar_low->value(),
                                              panel->form().doubleSpinBox_bframeB_cmbar_high->value());
    }
    ArrayPtr expectedFrame(int frame) const {
        return qorvex::render::grayImage(*qorvex::render::frameSlice(phantom.oct, frame), octWindow());
    }
    ArrayPtr expectedSlow(int ascan) const {
        return qorvex::render::grayImage(*qorvex::render::slowScanSlice(phantom.oct, ascan), octWindow());
    }
    // A missing image gives an empty list instead of a null access, so the waits below can compare
    // while nothing has been drawn yet.
    static std::vector<int> bytes(const ArrayPtr& a) { return a ? a->toVector<int>() : std::vector<int>{}; }
    QVector<double> rowOf(int boundary, int frame) const {
        // Each boundary is stored as frames by A-scans. Taking one frame leaves one depth per
        // A-scan, 64 values here.
        const auto v = phantom.curves->curves[static_cast<std::size_t>(boundary)].second->take(0, frame)->toVector<double>();
        return QVector<double>(v.begin(), v.end());
    }
    // The pointer itself is returned, so a test can tell the same image object from a new one with
    // equal pixels.
    ArrayPtr imageA() const { return panel->bframes().widgets().octA->image(); }
    ArrayPtr imageB() const { return panel->bframes().widgets().octB->image(); }
    ArrayPtr overlay() const { return panel->bframes().widgets().octaA->image(); }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<StrataPanel> panel;
};

TEST_F(PanelBFrames, AFullRedrawDrawsEveryBFrameView) {
    panel->onTabChanged();
    ASSERT_TRUE(imageA());
    EXPECT_EQ(bytes(imageA()), bytes(expectedFrame(3)));
    EXPECT_EQ(imageB(), imageA());  // fast B-frame B shows the very image of B-frame A
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->shape(), (qorvex::Shape{kRows, kAscans, 4}));
    // The contrast is already worked into the bytes, so the item has to show 0 to 255 without
    // scaling them again.
    EXPECT_EQ(panel->bframes().widgets().octA->levels(), (qorvex::plot::Levels{0, 255}));
    // Every boundary, row 3 of the set, in the set's order.
    const auto& curves = panel->bframes().widgets().plotA->curves();
    ASSERT_EQ(curves.size(), 14);
    EXPECT_EQ(curves[1], rowOf(1, 3));
    EXPECT_EQ(panel->bframes().widgets().plotB->curves().size(), 14);
    EXPECT_EQ(panel->bframes().widgets().plotA->volumeData(), phantom.oct);
}

TEST_F(PanelBFrames, BFrameBReusesTheImageOfBFrameADrawnBeforeItInTheSameCall) {
    panel->_refreshGUI({.bframeA_oct = true, .bframeB_oct = true});
    EXPECT_EQ(imageB(), imageA());
    // Asked for alone, fast B-frame B cuts the same frame itself.
    panel->_refreshGUI({.bframeB_oct = true});
    // A new object with equal pixels proves that the frame was cut again and not taken from
    // B-frame A.
    EXPECT_NE(imageB(), imageA());
    EXPECT_EQ(bytes(imageB()), bytes(imageA()));
}

// The five flags are what must exist after the redraw, in this order: OCT image A, the OCTA
// overlay, OCT image B, the curves in A and the curves in B.
struct FlagCase {
    const char* name;
    UpdateUIItems items;
    bool a, octa, b, curvesA, curvesB;
};

class RedrawFlags : public PanelBFrames, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RedrawFlags, EachFlagDrawsItsViewOnly) {
    const FlagCase& c = GetParam();
    // SetUp() draws nothing, so anything present after this call was drawn by it.
    panel->_refreshGUI(c.items);
    EXPECT_EQ(imageA() != nullptr, c.a);
    EXPECT_EQ(overlay() != nullptr, c.octa);
    EXPECT_EQ(imageB() != nullptr, c.b);
    EXPECT_EQ(!panel->bframes().widgets().plotA->curves().isEmpty(), c.curvesA);
    EXPECT_EQ(!panel->bframes().widgets().plotB->curves().isEmpty(), c.curvesB);
    // Whatever the flags, the volume reaches the plots.
    EXPECT_EQ(panel->bframes().widgets().plotB->volumeData(), phantom.oct);
}

// Flags not named in a row keep their defaults. The row's name becomes part of the test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flags, RedrawFlags,
    ::testing::Values(FlagCase{"none", {}, false, false, false, false, false},
                      FlagCase{"indicators_only", {.bframeA_indicators = true, .bframeB_indicators = true,
                                                   .enfaceB_indicators = true},
                               false, false, false, false, false},
                      FlagCase{"a_oct", {.bframeA_oct = true}, true, false, false, false, false},
                      FlagCase{"a_octa", {.bframeA_octa = true}, false, true, false, false, false},
                      FlagCase{"a_curve", {.bframeA_curve = true}, false, false, false, true, false},
                      FlagCase{"b_oct", {.bframeB_oct = true}, false, false, true, false, false},
                      FlagCase{"b_curve", {.bframeB_curve = true}, false, false, false, false, true},
                      FlagCase{"all", UpdateUIItems::All(), true, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelBFrames, WithoutVolumesTheImagesAreCleared) {
    // The first redraw fills the views; without it the checks below would pass on images that were
    // never drawn.
    panel->onTabChanged();
    host->state.oct = nullptr;
    host->state.octa = nullptr;
    panel->onTabChanged();
    EXPECT_FALSE(imageA());
    EXPECT_FALSE(imageB());
    EXPECT_FALSE(overlay());
    // The plots get an empty volume rather than a null pointer.
    EXPECT_EQ(panel->bframes().widgets().plotA->volumeData()->shape(), (qorvex::Shape{0, 0, 0}));
}

TEST_F(PanelBFrames, TheOverlayFollowsTheCheckBox) {
    host->octaBox->setChecked(false);
    panel->onTabChanged();
    EXPECT_FALSE(overlay());
    host->octaBox->setChecked(true);
    panel->_refreshGUI({.bframeA_octa = true});
    EXPECT_TRUE(overlay());
}

TEST_F(PanelBFrames, AFrameOutsideTheVolumeClearsTheImagesInsteadOfReadingPastThem) {
    // The range is widened first because the box would otherwise clamp. Box value 17 means frame
    // 16, while the last frame of the volume is 11.
    host->frame->setRange(1, 1000);
    host->frame->setValue(kFrames + 5);
    panel->onTabChanged();
    EXPECT_FALSE(imageA());
    EXPECT_FALSE(overlay());
    // The curves come from the set's last frame.
    EXPECT_EQ(panel->bframes().widgets().plotA->curves().size(), 14);
}

TEST_F(PanelBFrames, AnOctaOfAnotherSizeIsBoundsChecked) {
    host->state.octa = qorvex::NdArray::zeros(qorvex::DType::UInt16, {2, 10, 10});
    // Box value 5 means frame 4, which exists among the 12 OCT frames but not among the 2 of the
    // OCTA.
    host->frame->setValue(5);
    panel->onTabChanged();
    EXPECT_TRUE(imageA());
    EXPECT_FALSE(overlay());
}

TEST_F(PanelBFrames, TheSlowTypeShowsTheSlowScanCut) {
    panel->onTabChanged();
    panel->form().pushButton_bframe_type->click();
    EXPECT_EQ(panel->bframes().bframe_b_type, "Slow");
    // The cut starts in the middle, at A-scan 64 / 2 = 32. Its image has one column per frame, 96
    // x 12, and each curve has 12 points.
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, kAscans / 2);
    ASSERT_TRUE(imageB());
    EXPECT_EQ(imageB()->shape(), (qorvex::Shape{kRows, kFrames}));
    EXPECT_EQ(bytes(imageB()), bytes(expectedSlow(kAscans / 2)));
    const auto& curves = panel->bframes().widgets().plotB->curves();
    ASSERT_EQ(curves.size(), 14);
    EXPECT_EQ(curves[0].size(), kFrames);
    panel->form().pushButton_bframe_type->click();
    EXPECT_EQ(panel->bframes().bframe_b_type, "Fast");
    EXPECT_EQ(imageB()->shape(), (qorvex::Shape{kRows, kAscans}));
}

TEST_F(PanelBFrames, FrameStepsPaintTheNewFrameInTheBackground) {
    panel->onTabChanged();
    // Box value 9 means frame 8 in the checks that follow.
    host->frame->setValue(9);
    panel->_refreshBrowseFrame();
    // The curves moved at once; the images follow when the job is done.
    EXPECT_EQ(panel->bframes().widgets().plotA->curves()[1],
              rowOf(1, 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bytes(imageA()) == bytes(expectedFrame(8)); }, 10000));
    EXPECT_EQ(imageB(), imageA());
    // The same frame again draws nothing.
    const ArrayPtr shown = imageA();
    panel->_refreshBrowseFrame();
    // The short wait gives a needlessly started job time to deliver. Comparing pointers then
    // catches even a repaint with the same pixels.
    QTest::qWait(50);
    EXPECT_EQ(imageA(), shown);
}

TEST_F(PanelBFrames, OnlyTheNewestOfQuickStepsIsPainted) {
    panel->onTabChanged();
    const ArrayPtr initial = imageA();
    // Slow pixel work: the steps are all asked for before the first is done.
    panel->bframes()._bframe_worker_instance()->setRenderer([](const qorvex::render::BFrameJob& job, const auto& cancelled) {
        QThread::msleep(40);
        return qorvex::render::renderJob(job, cancelled);
    });
    // No events are handled inside this loop, so no result can be painted between the steps. Box
    // values 5 to 8 are frames 4 to 7, and only frame 7 may appear.
    for (int f : {5, 6, 7, 8}) {
        host->frame->setValue(f);
        panel->_refreshBrowseFrame();
    }
    std::vector<ArrayPtr> seen;
    const bool done = QTest::qWaitFor([&] {
        // Each image that differs from the last one recorded is kept, so an older frame painted on
        // the way to the newest is caught too.
        if (imageA() != initial && (seen.empty() || seen.back() != imageA())) seen.push_back(imageA());
        return !seen.empty() && bytes(seen.back()) == bytes(expectedFrame(7));
    }, 10000);
    ASSERT_TRUE(done);
    // Three older jobs of 40 ms each would need 120 ms, so 150 ms leaves room for a late one to
    // show itself.
    QTest::qWait(150);
    if (seen.back() != imageA()) seen.push_back(imageA());
    for (const ArrayPtr& p : seen) EXPECT_EQ(bytes(p), bytes(expectedFrame(7)));  // no older frame came late
}

TEST_F(PanelBFrames, ContrastSpinsRedrawWithTheNewWindow) {
    panel->onTabChanged();
    panel->form().doubleSpinBox_bframeB_cmbar_high->setValue(0.5);
    // The expectation is computed anew on every poll with the new upper fraction, so the wait ends
    // only when the repainted image matches it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bytes(imageA()) == bytes(expectedFrame(3)); }, 10000));
    EXPECT_EQ(imageB(), imageA());
    // A lower fraction at the upper one is moved just below it.
    panel->form().doubleSpinBox_bframeB_cmbar_low->setValue(0.5);
    // The upper fraction is 0.5, so the lower one steps back by 0.01 to keep the window from being
    // empty.
    EXPECT_DOUBLE_EQ(panel->form().doubleSpinBox_bframeB_cmbar_low->value(), 0.49);
    panel->form().doubleSpinBox_bframeA_cmbar_high->setValue(0.0);
    EXPECT_DOUBLE_EQ(panel->form().doubleSpinBox_bframeA_cmbar_high->value(), 0.01);
}

TEST_F(PanelBFrames, AResetVoidsTheJobInFlight) {
    panel->onTabChanged();
    host->frame->setValue(9);
    panel->_refreshBrowseFrame();
    panel->reset_state();
    // No result is expected, so there is nothing to poll for. The wait lets the job in flight
    // finish and deliver, which would bring an image back if the reset had not voided it.
    QTest::qWait(200);
    EXPECT_FALSE(imageA());
    EXPECT_FALSE(imageB());
    EXPECT_FALSE(overlay());
}

TEST_F(PanelBFrames, AFailedJobIsRedrawnOnTheGuiThread) {
    panel->onTabChanged();
    qorvex::render::BFrameRefreshWorker* worker = panel->bframes()._bframe_worker_instance();
    // Every background job now fails, so the right pixels can only come from the redraw on the GUI
    // thread. The return type is spelled out because the body only throws and gives nothing to
    // deduce it from.
    worker->setRenderer([](const qorvex::render::BFrameJob&, const std::function<bool()>&) -> qorvex::render::BFrameResult {
        throw std::runtime_error("no pixels today");
    });
    host->frame->setValue(10);
    panel->_refreshBrowseFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bytes(imageA()) == bytes(expectedFrame(9)); }, 10000));
    EXPECT_EQ(bytes(imageB()), bytes(expectedFrame(9)));
}

// What tifffile makes of a written stack: its shape, then the sum and the
// maximum of its values.
QString tifffileSummary(const QString& path) {
    // A separate reader is used so that an error shared by the program's own TIFF writer and
    // reader cannot hide. The sum is taken in int64 so it does not overflow, and error output is
    // appended so that a Python failure appears in the failed comparison.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, tifffile\n"
                                 "a = tifffile.imread(sys.argv[1])\n"
                                 "print(a.dtype, ','.join(map(str, a.shape)), int(a.sum(dtype='int64')), int(a.max()))"),
                  path});
    if (!python.waitForFinished(60000)) return QStringLiteral("python did not finish");
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed() + QString::fromUtf8(python.readAllStandardError());
}

// The format has to match the Python print exactly, since the two are compared as strings: for the
// fast stack it starts with "uint8 12,96,64 ", followed by the sum and the maximum.
QString summaryOf(const ArrayPtr& bytes) {
    std::int64_t sum = 0;
    int max = 0;
    for (int v : bytes->toVector<int>()) {
        sum += v;
        max = std::max(max, v);
    }
    QStringList shape;
    for (auto d : bytes->shape()) shape << QString::number(d);
    return QStringLiteral("uint8 %1 %2 %3").arg(shape.join(',')).arg(sum).arg(max);
}

TEST_F(PanelBFrames, SavedStacksCarryThePanelContrast) {
    ScriptedPrompter script;
    QTemporaryDir tmp;
    // The fraction is changed before drawing, so both the image shown and the saved files have to
    // carry it.
    panel->form().doubleSpinBox_bframeB_cmbar_high->setValue(0.6);
    panel->onTabChanged();
    const QString fast = tmp.filePath(QStringLiteral("fast.tif")), slow = tmp.filePath(QStringLiteral("slow.tif"));

    // This answers the file dialog that the save request opens, so it must be set before each
    // request.
    script.files = {{fast, {}}};
    ASSERT_TRUE(panel->bframes().widgets().plotA->requestStackSave(QStringLiteral("stack")));
    const ArrayPtr shown = qorvex::render::grayVolume(*phantom.oct, octWindow());
    EXPECT_EQ(tifffileSummary(fast), summaryOf(shown));
    // Frame 3 of the file is what B-frame A shows.
    const auto read = qorvex::FileIO::read_stack_image_file(fast);
    EXPECT_EQ(read.image->take(0, 3)->toVector<int>(), bytes(imageA()));

    panel->form().pushButton_bframe_type->click();
    script.files = {{slow, {}}};
    // Burnt-in curves need colour, hence the fourth dimension of 3. They also change the sum, so
    // only the type and shape are compared.
    ASSERT_TRUE(panel->bframes().widgets().plotB->requestStackSave(QStringLiteral("stack_with_curve")));
    const QString summary = tifffileSummary(slow);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("uint8 %1,%2,%3,3 ").arg(kAscans).arg(kRows).arg(kFrames)))
        << summary.toStdString();
    // Page 17 of the slow stack, without the burnt-in curves, is B-frame B's slow image at A-scan 17.
    script.files = {{tmp.filePath(QStringLiteral("slow_grey.tif")), {}}};
    ASSERT_TRUE(panel->bframes().widgets().plotB->requestStackSave(QStringLiteral("stack")));
    const auto grey = qorvex::FileIO::read_stack_image_file(tmp.filePath(QStringLiteral("slow_grey.tif")));
    // Slow pages are ordered by A-scan, 64 pages of 96 x 12, so page 17 can be compared with the
    // cut at A-scan 17.
    ASSERT_EQ(grey.image->shape(), (qorvex::Shape{kAscans, kRows, kFrames}));
    EXPECT_EQ(grey.image->take(0, 17)->toVector<int>(), bytes(expectedSlow(17)));
    EXPECT_EQ(script.count("critical"), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Widgets need the application object, so it is made before any test runs and outlives them
    // all. There is no exec(); the tests run the event loop themselves while they wait.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
