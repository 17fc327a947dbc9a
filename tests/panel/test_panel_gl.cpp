// The panel's 3-D view on a real display: built, coloured, its orientation
// widget switched on at the first show, reset and finalised on close.

#include "fake_host.h"

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/plot/dock_area.h"

#include "qorvex/vtk/vtk_view.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One panel is taken through its whole life in order: built, shown, reset, closed. Each stage
// reads state left by the one before, so the steps can't be reordered or split into separate tests
// without repeating the set-up.
TEST(Panel3D, BuiltShownResetAndClosed) {
    ASSERT_TRUE(strata_panel::vtkAvailable()) << "needs an OpenGL 3.2 display";
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host);
    ASSERT_TRUE(panel.surfaces().has3DView());
    auto* view = qobject_cast<qorvex::vtk::VtkView*>(panel.surfaces().view());
    ASSERT_TRUE(view);
    EXPECT_TRUE(panel.docks().view3d()->isAncestorOf(view));
    EXPECT_EQ(panel.surfaces().multiCurveActorCount(), 14);
    EXPECT_EQ(panel.surfaces().background3D().red(), 43);
    EXPECT_EQ(panel.surfaces().background3D().green(), 43);
    EXPECT_EQ(panel.surfaces().background3D().blue(), 43);
    // The orientation widget waits for the first show, so before it the flag is pending and the
    // widget is off. Both flip together below.
    EXPECT_TRUE(panel.surfaces().orientationPending());
    EXPECT_FALSE(view->isOrientationWidgetEnabled());

    panel.resize(1200, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_FALSE(panel.surfaces().orientationPending());
    EXPECT_TRUE(view->isOrientationWidgetEnabled());
    QApplication::processEvents();

    // The view draws its background where the dock is.
    const QImage shot = panel.grab().toImage();
    const QPoint centre = view->mapTo(&panel, view->rect().center());
    // The grab is in device pixels, the centre in widget units. At a scale of 2 a panel 1200 wide
    // gives an image 2400 wide, so x = 900 reads column 1800.
    const QRgb pixel = shot.pixel(centre.x() * shot.width() / panel.width(), centre.y() * shot.height() / panel.height());
    EXPECT_EQ(qRed(pixel), 43);
    EXPECT_EQ(qGreen(pixel), 43);
    EXPECT_EQ(qBlue(pixel), 43);
    const QString artifacts = QString::fromLocal8Bit(qgetenv("TEST_ARTIFACTS_DIR"));
    if (!artifacts.isEmpty() && QDir().mkpath(artifacts)) shot.save(artifacts + "/panel_3d.png");

    panel.reset_state();
    EXPECT_EQ(panel.surfaces().multiCurveActorCount(), 14);
    panel.closePanel(nullptr);
    // The view is read after closing, so closePanel has to finalise it without deleting it.
    EXPECT_TRUE(view->isFinalized());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
