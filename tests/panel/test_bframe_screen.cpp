// On a real display: a phantom volume with its OCTA partner and boundaries
// placed in the main window is drawn in both B-frame views. The screenshots
// show the phantom's bright layers and the boundary colours; the arrow keys
// step frames and change the picture; the slow type shows the slow-scan cut.

#include "screen_pixels.h"
#include "shown_window.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "window/ScanStore.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Three different sizes, so a swapped axis shows up in a shape check. 24 frames also leave room
// for the ten-frame step from frame 12.
constexpr std::int64_t kFrames = 24, kRows = 256, kAscans = 160;




// Each test gets its own window, already showing the middle frame with OCTA switched on. A fatal
// assertion in SetUp keeps the test body from running, so the tests use `panel` without checking
// it again.
class BFrameScreen : public ::testing::Test {
protected:
    void SetUp() override {
        strataview::phantom::PhantomOptions o;
        o.frames = kFrames;
        o.rows = kRows;
        o.ascans = kAscans;
        o.octa = true;
        phantom = strataview::phantom::make_phantom(o);
        window = std::make_unique<StrataView>();
        panel = showWindowWithPanel(*window);
        ASSERT_TRUE(panel);

        // Placed the way an install places data: a new state swapped in whole.
        ScanState next = window->scan();
        // Displayed and raw data share one array.
        next.oct_data = next.oct_data_raw = phantom.oct;
        next.octa_data = next.octa_data_raw = phantom.octa;
        next.oct_data_range = ScanState::displayRange(phantom.oct);
        next.octa_data_range = ScanState::displayRange(phantom.octa);
        next.volume_size = {kFrames, kRows, kAscans};
        next.gCurve_data = phantom.curves;
        window->store().install(std::move(next));
        // The range goes first because setValue clamps to the range in force at that moment.
        window->ui()->spinBox_frameIdx->setRange(1, kFrames);
        window->ui()->spinBox_frameIdx->setValue(kFrames / 2);
        window->ui()->checkBox_OCTA->setChecked(true);
        panel->onTabChanged(true);
        settle();
    }

    // Runs the event loop for a fixed 300 ms so that pending updates and repaints reach the views
    // before a screenshot. It checks no condition; where a test can name one, it uses qWaitFor
    // instead.
    void settle() {
        QTest::qWait(300);
        QApplication::processEvents();
    }
    QImage shot(qorvex::plot::PlotView* view) const { return view->grab().toImage(); }

    strataview::phantom::Phantom phantom;
    std::unique_ptr<StrataView> window;
    StrataPanel* panel = nullptr;
};

TEST_F(BFrameScreen, BrightLayersAndBoundaryColoursInBothViews) {
    for (qorvex::plot::PlotView* view : {panel->bframes().widgets().viewA, panel->bframes().widgets().viewB}) {
        SCOPED_TRACE(view == panel->bframes().widgets().viewA ? "B-frame A" : "B-frame B");
        const QImage image = shot(view);
        ASSERT_FALSE(image.isNull());
        if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
            image.save(QString::fromUtf8(dir) + (view == panel->bframes().widgets().viewA ? "/bframe_a.png" : "/bframe_b.png"));
        const auto [bright, dark] = brightAndDarkRows(image);
        EXPECT_GT(bright, 5);  // the reflective layers
        EXPECT_GT(dark, 5);    // vitreous above, choroid shadow below
        int coloured = 0;
        // Each comparison adds 0 or 1, so this counts boundaries, not pixels: matches of 25, 19
        // and 40 pixels would add 2.
        for (const BoundaryUi& b : panel->boundaries().rows()) coloured += pixelsNear(image, b.color->color(), 30) >= 20;
        EXPECT_GE(coloured, 6) << "boundary colours found on screen";
    }
}

TEST_F(BFrameScreen, ArrowKeysStepFramesAndChangeThePicture) {
    const QImage before = shot(panel->bframes().widgets().viewA);
    // Holding the old array keeps it alive for the content comparison below, and keeps its address
    // from being reused, which would defeat the pointer comparison.
    const qorvex::ArrayPtr shownBefore = panel->bframes().widgets().octA->image();
    panel->bframes().widgets().viewB->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->focusWidget() == panel->bframes().widgets().viewB; }, 5000));
    // The step is triggered by a key release, sent straight to the window while B-frame B holds
    // the focus.
    QKeyEvent down(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &down);
    // One key step is ten frames: 12 becomes 22, still inside the box's maximum of 24, so clamping
    // can't hide a wrong step.
    EXPECT_EQ(window->ui()->spinBox_frameIdx->value(), kFrames / 2 + 10);
    // The new image may arrive after the spin box has changed, so wait up to 10 s for the array to
    // be replaced.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->bframes().widgets().octA->image() != shownBefore; }, 10000));
    settle();
    // A new pointer could still hold the same pixels, so the contents are compared too, and then
    // what the view really paints.
    EXPECT_NE(panel->bframes().widgets().octA->image()->toVector<int>(), shownBefore->toVector<int>());
    EXPECT_NE(shot(panel->bframes().widgets().viewA), before);
}

TEST_F(BFrameScreen, TheSlowTypeShowsTheSlowScanCut) {
    panel->form().pushButton_bframe_type->click();
    settle();
    const qorvex::ArrayPtr image = panel->bframes().widgets().octB->image();
    ASSERT_TRUE(image);
    // 256 x 24: the A-scan axis of 160 is gone, since the cut runs through all frames at one
    // A-scan position. A fast B-scan would be 256 x 160.
    EXPECT_EQ(image->shape(), (qorvex::Shape{kRows, kFrames}));  // depth rows x frames
    const auto [bright, dark] = brightAndDarkRows(shot(panel->bframes().widgets().viewB));
    EXPECT_GT(bright, 5);
    EXPECT_GT(dark, 5);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any test builds a window, as Qt widgets can't be created without it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
