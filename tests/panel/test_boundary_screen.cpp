// Screenshots of B-frame B: a hidden boundary leaves the picture, a
// restyled boundary shows in its new colour and line style, and the slow cut
// shows its boundaries across the frames. Written to TEST_ARTIFACTS_DIR.

#include "screen_pixels.h"
#include "phantom_host.h"

#include "StrataPanel/StrataPanel.h"
#include "phantom.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/color_button.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test works a StrataPanel shown on a phantom scan through its own controls, then judges the
// drawing by counting pixels near a boundary's colour in a grab of view B. SetUp builds phantom,
// host and panel in that order and opens the tab. Tests reach the controls through boundary() and
// take pictures through shot(), which lets the event loop run before it grabs.
constexpr std::int64_t kFrames = 24, kRows = 256, kAscans = 160;


class BoundaryScreen : public ::testing::Test {
protected:
    void SetUp() override {
        phantom = makePhantom(kFrames, kRows, kAscans);
        host = hostShowing(phantom, phantom.curves, kFrames / 2);
        panel = std::make_unique<StrataPanel>(host);
        panel->resize(1400, 900);
        panel->show();
        // A fatal failure in SetUp skips the test body, so no test grabs a window that never
        // appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->onTabChanged(true);
        settle();
    }
    void TearDown() override {
        // The panel goes before the wait, which keeps processing events for up to 10 seconds until
        // no job thread is left to run into the next test.
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
    }

    void settle() {
        QTest::qWait(200);
        QApplication::processEvents();
    }
    QImage shot(const char* name) {
        settle();
        const QImage image = panel->bframes().widgets().viewB->grab().toImage();
        if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
            image.save(QString::fromUtf8(dir) + QStringLiteral("/%1.png").arg(QString::fromLatin1(name)));
        return image;
    }
    const BoundaryUi& boundary(const char* key) { return *panel->boundaries().boundaryUi(QString::fromLatin1(key)); }

    strataview::phantom::Phantom phantom;
    std::shared_ptr<FakeHost> host;
    std::unique_ptr<StrataPanel> panel;
};

TEST_F(BoundaryScreen, AHiddenBoundaryLeavesThePicture) {
    const QColor ilm = boundary("ILM").color->color();  // the only pure green boundary
    const int shown = pixelsNear(shot("boundary_shown"), ilm, 40);
    EXPECT_GT(shown, 100);
    boundary("ILM").visible->setChecked(false);
    const int hidden = pixelsNear(shot("boundary_hidden"), ilm, 40);
    // Measured against the first count, not zero: with 500 pixels shown, at most 49 may remain.
    EXPECT_LT(hidden, shown / 10);
    boundary("ILM").visible->setChecked(true);
    EXPECT_GT(pixelsNear(shot("boundary_shown_again"), ilm, 40), shown / 2);
}

TEST_F(BoundaryScreen, ARestyledBoundaryShowsItsColourAndLineStyle) {
    const QColor red(255, 0, 0);
    // Almost no red beforehand, so the red counted later comes from the restyled boundary.
    EXPECT_LT(pixelsNear(shot("restyle_before"), red, 20), 20);
    boundary("NFLGCL").color->setColor(red, true);
    const int solid = pixelsNear(shot("restyle_red_solid"), red, 20);
    EXPECT_GT(solid, 100);
    boundary("NFLGCL").line->setCurrentIndex(0);  // dashed
    const int dashed = pixelsNear(shot("restyle_red_dashed"), red, 20);
    EXPECT_GT(dashed, 20);
    // Multiplied before dividing: 400 solid pixels give a limit of 360, so the gaps must remove
    // over a tenth of the line.
    EXPECT_LT(dashed, solid * 9 / 10);
}

TEST_F(BoundaryScreen, TheSlowCutShowsItsBoundariesAcrossTheFrames) {
    const QColor ilm = boundary("ILM").color->color();
    panel->form().pushButton_bframe_type->click();
    // The cut is 24 frames wide, not 160 A-scans, so the view is fitted to it before the grab.
    panel->bframes().widgets().plotB->viewBox()->autoRange();
    const QImage image = shot("slow_cut");
    EXPECT_EQ(panel->bframes().widgets().octB->image()->shape(), (qorvex::Shape{kRows, kFrames}));
    ASSERT_EQ(panel->bframes().widgets().plotB->curves().size(), 14);
    EXPECT_EQ(panel->bframes().widgets().plotB->curves()[1].size(), kFrames);
    EXPECT_GT(pixelsNear(image, ilm, 40), 50);
    // Bright tissue and dark vitreous in the cut.
    int bright = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb p = image.pixel(image.width() / 2, y);
        // Integer luminance from 0 to 255. Pure green gives 255 * 587 / 1000 = 149, so a pure
        // green line does not count as bright.
        const int l = (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
        bright += l > 150;
        dark += l < 60;
    }
    EXPECT_GT(bright, 5);
    EXPECT_GT(dark, 5);
}

}  // namespace

// Widgets need a live QApplication, so it is created before the tests run and outlives them.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
