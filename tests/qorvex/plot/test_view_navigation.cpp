// Zoom and pan of a plot view, driven by real mouse and wheel events.

#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_view.h"

#include "qt_app.h"
#include "scripted_prompter.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

// Sends one wheel turn at a viewport position; sendEvent returns after the view has handled it, so
// callers can read the new range at once. A delta of 120 is one notch, and positive values zoom
// in.
void wheel(PlotView& view, QPointF pos, int delta) {
    QWidget* vp = view.viewport();
    // The pixel delta stays empty, so the angle delta is what describes the turn.
    QWheelEvent ev(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &ev);
}

// As in Qt's own events, `button` is the one that changed and `held` is the set still down
// afterwards. A move therefore has no button but a held set, and a release no longer counts its
// button as held.
void mouse(PlotView& view, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QWidget* vp = view.viewport();
    QMouseEvent ev(type, pos, vp->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &ev);
}

// Goes through the midpoint, so a pan has to add up over two moves: (100, 80) to (420, 330) passes
// (260, 205).
void drag(PlotView& view, Qt::MouseButton button, QPointF from, QPointF to) {
    mouse(view, QEvent::MouseButtonPress, from, button, button);
    mouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    mouse(view, QEvent::MouseMove, to, Qt::NoButton, button);
    mouse(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// The data rectangle the viewport shows.
QRectF visible(const PlotView& view) {
    const QSize vp = view.viewport()->size();
    // Without y inversion the top left corner has the larger y and the height comes out negative;
    // normalized() puts the corners in order.
    return QRectF(view.mapToData(QPointF(0, 0)), view.mapToData(QPointF(vp.width(), vp.height()))).normalized();
}

void expectNear(QPointF a, QPointF b, double tol = 1e-9) {
    EXPECT_NEAR(a.x(), b.x(), tol);
    EXPECT_NEAR(a.y(), b.y(), tol);
}

void expectSquarePixels(const PlotView& view) {
    // m11 and m22 are the horizontal and vertical scales. Their signs differ when an axis is
    // flipped, so sizes are compared, with a tolerance relative to the scale.
    const QTransform t = view.viewportTransform();
    EXPECT_NEAR(std::abs(t.m11()), std::abs(t.m22()), 1e-9 * std::abs(t.m11()));
}

// A 100-row x 200-column image in a 600 x 400 view.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        view = std::make_unique<PlotView>();
        plot = new PlotItem;
        view->setCentralItem(plot);
        plot->setAspectLocked(true);
        plot->invertY(true);
        view->resize(600, 400);
        image = new ImageItem;
        // The locked scale is 3 pixels per unit, the smaller of 600 / 200 and 400 / 100. The image
        // fills the width and leaves 100 pixels of height spare, so the visible rectangle is
        // taller than the image.
        image->setImage(NdArray::zeros(DType::UInt8, {100, 200}), Levels{0, 255});
        plot->addItem(image);
        view->show();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<PlotView> view;
    PlotItem* plot = nullptr;
    ImageItem* image = nullptr;
};

TEST_F(NavigationTest, WheelZoomsAboutThePointer) {
    const struct {
        // The cases mix both turning directions with lock and inversion on and off, and go out to
        // the corner pixel (599, 0).
        int delta;
        bool locked, inverted;
        QPointF pos;
    } cases[] = {
        {120, true, true, {150, 100}},
        {-240, true, false, {500, 300}},
        {360, false, true, {30, 370}},
        {120, false, false, {599, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        plot->setAspectLocked(c.locked);
        plot->invertY(c.inverted);
        // Drops the zoom state of the previous case, so each case starts from the fitted view.
        plot->viewBox()->autoRange();
        const QRectF before = visible(*view);
        // Read before the turn: this data point has to stay under the pointer.
        const QPointF under = view->mapToData(c.pos);
        wheel(*view, c.pos, c.delta);
        expectNear(view->mapToData(c.pos), under);
        // Notches multiply: a delta of 360 zooms by the step cubed, and -240 by one over its
        // square.
        const double zoom = std::pow(PlotView::kZoomPerWheelStep, c.delta / 120.0);
        EXPECT_NEAR(before.width() / visible(*view).width(), zoom, 1e-9);
        EXPECT_NEAR(before.height() / visible(*view).height(), zoom, 1e-9);
        if (c.locked) expectSquarePixels(*view);
        // A wheel turn switches auto range off; otherwise the next change of items could refit the
        // view and lose the zoom.
        EXPECT_FALSE(plot->viewBox()->autoRangeEnabled());
        // The opposite turn brings the view back.
        wheel(*view, c.pos, -c.delta);
        expectNear(visible(*view).topLeft(), before.topLeft());
        expectNear(visible(*view).bottomRight(), before.bottomRight());
    }
}

TEST_F(NavigationTest, MiddleOrRightDragPansTheGrabbedPoint) {
    for (Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
        SCOPED_TRACE(int(button));
        plot->viewBox()->autoRange();
        // Two notches in first, so the pan is checked at a scale other than the fitted one.
        wheel(*view, {300, 200}, 240);
        const QPointF from(100, 80), to(420, 330);
        // The data point under the press has to end under the release, with the visible size
        // unchanged.
        const QPointF grabbed = view->mapToData(from);
        const QSizeF size = visible(*view).size();
        drag(*view, button, from, to);
        expectNear(view->mapToData(to), grabbed);
        EXPECT_NEAR(visible(*view).width(), size.width(), 1e-9);
        EXPECT_NEAR(visible(*view).height(), size.height(), 1e-9);
        expectSquarePixels(*view);
    }
}

TEST_F(NavigationTest, LeftDragDoesNotPan) {
    wheel(*view, {300, 200}, 120);
    const QRectF range = plot->viewBox()->viewRange();
    drag(*view, Qt::LeftButton, {100, 80}, {420, 330});
    // Compared exactly, without a tolerance, because a left drag must not touch the range at all.
    EXPECT_EQ(plot->viewBox()->viewRange(), range);
}

TEST_F(NavigationTest, AutoRangeResetsZoomAndPan) {
    const QRectF fitted = plot->viewBox()->viewRange();
    EXPECT_EQ(fitted, QRectF(-0.5, -0.5, 200, 100));
    wheel(*view, {100, 100}, 480);
    drag(*view, Qt::MiddleButton, {100, 100}, {300, 250});
    // Guards the test: had the zoom and pan done nothing, the later reset would prove nothing.
    ASSERT_NE(plot->viewBox()->viewRange(), fitted);
    // While zoomed the view stays put when the items change (a new frame).
    const QRectF zoomed = plot->viewBox()->viewRange();
    // The new frame has 20 more rows. The zoomed range ignores them until autoRange() is called,
    // which then fits -0.5 to 119.5 instead of the old 99.5.
    image->setImage(NdArray::zeros(DType::UInt8, {120, 200}), Levels{0, 255});
    EXPECT_EQ(plot->viewBox()->viewRange(), zoomed);
    plot->viewBox()->autoRange();
    EXPECT_TRUE(plot->viewBox()->autoRangeEnabled());
    EXPECT_EQ(plot->viewBox()->viewRange(), QRectF(-0.5, -0.5, 200, 120));
    // The whole image is in view again, one data unit square.
    EXPECT_TRUE(visible(*view).contains(QRectF(-0.5, -0.5, 200, 120)));
    expectSquarePixels(*view);
}

TEST_F(NavigationTest, AspectLockHoldsWhileZoomedAndResized) {
    wheel(*view, {200, 100}, 360);
    drag(*view, Qt::RightButton, {300, 200}, {250, 260});
    // A tall, a wide and an in-between window, so the axis with room to spare is not the same
    // throughout. Events are processed after each resize, before the transform is read.
    for (QSize size : {QSize(300, 500), QSize(800, 200), QSize(640, 480)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        expectSquarePixels(*view);
    }
}

TEST_F(NavigationTest, ZoomStopsAtItsLimits) {
    for (int i = 0; i < 200; ++i) wheel(*view, {300, 200}, 120);
    const QRectF in = plot->viewBox()->viewRange();
    EXPECT_GT(in.width(), 0.0);
    // The limit applies to the longer side, 200 units when fitted, so zooming in stops at 200 /
    // kMaxZoom. The factor around 1 allows for rounding.
    EXPECT_GE(std::max(in.width(), in.height()), 200.0 / PlotView::kMaxZoom * (1 - 1e-9));
    // At most 200 of these notches undo the way in; the others push against the outer limit.
    for (int i = 0; i < 400; ++i) wheel(*view, {300, 200}, -120);
    const QRectF out = plot->viewBox()->viewRange();
    EXPECT_TRUE(std::isfinite(out.width()) && std::isfinite(out.height()));
    EXPECT_LE(std::max(out.width(), out.height()), 200.0 * PlotView::kMaxZoom * (1 + 1e-9));
    plot->viewBox()->autoRange();
    // The fitted range comes back exactly, so no rounding from 600 wheel turns is left in it.
    EXPECT_EQ(plot->viewBox()->viewRange(), QRectF(-0.5, -0.5, 200, 100));
}

// Editing with the left button keeps working in a zoomed and panned view.
TEST(NavigationEditing, PenStrokeLandsWhereThePointerIsWhileZoomed) {
    qtApp();
    PlotView view;
    auto* plot = new host::CurveEditorPlot(true);
    view.setCentralItem(plot);
    plot->setAspectLocked(true);
    plot->invertY(true);
    view.resize(600, 400);
    auto* image = new ImageItem;
    image->setImage(NdArray::zeros(DType::UInt8, {40, 60}), Levels{0, 255});
    plot->set_added_items(image);
    plot->set_curve({QVector<double>(60, 20.0)}, {host::CurvePen{}});
    plot->plot();
    plot->setEditorType("Pen");
    view.show();
    QCoreApplication::processEvents();
    wheel(view, view.mapFromData({30, 20}), 360);
    // Both end points are mapped before the drag starts, so they use the same transform. The view
    // moves 80 pixels left and 40 down.
    drag(view, Qt::MiddleButton, view.mapFromData({30, 20}), view.mapFromData({30, 20}) + QPointF(-80, 40));
    // Taken after the zoom and pan, to show at the end that the pen stroke did not move the view.
    const QRectF range = plot->viewBox()->viewRange();

    QSignalSpy changed(plot, &host::CurveEditorPlot::sigCurveChanged);
    // The stroke is mapped through the zoomed view, so it hits row 22 in columns 28 to 32 only if
    // the editor maps the pointer back in the same way.
    drag(view, Qt::LeftButton, view.mapFromData({28, 22}), view.mapFromData({32, 22}));
    ASSERT_EQ(changed.count(), 1);
    const auto curve = changed.at(0).at(1).value<QVector<double>>();
    for (int c = 28; c <= 32; ++c) EXPECT_NEAR(curve[c], 22.0, 0.05) << c;
    // The columns on either side of the stroke keep their old value exactly.
    EXPECT_EQ(curve[27], 20.0);
    EXPECT_EQ(curve[33], 20.0);
    EXPECT_EQ(plot->viewBox()->viewRange(), range);
}

// Through the window, as the platform delivers a right click: the context
// menu comes only for a click, not for a right-button pan.
TEST(NavigationMenu, RightClickOpensTheMenuAndRightDragDoesNot) {
    qtApp();
    // Stands in for the menu prompt and counts how often it is asked for.
    ScriptedPrompter script;
    QWidget window;
    window.resize(600, 400);
    auto* view = new PlotView(&window);
    view->setGeometry(0, 0, 600, 400);
    auto* plot = new host::CurveEditorPlot(true);
    view->setCentralItem(plot);
    plot->setAspectLocked(true);
    auto* image = new ImageItem;
    image->setImage(NdArray::zeros(DType::UInt8, {40, 60}), Levels{0, 255});
    plot->addItem(image);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A widget has a window handle only once its native window exists, so this comes after the
    // show and the wait for exposure.
    QWindow* handle = window.windowHandle();

    const QRectF range = plot->viewBox()->viewRange();
    // Press and release at one point make a click: one menu, and the range stays as it was.
    QTest::mousePress(handle, Qt::RightButton, {}, QPoint(300, 200));
    QTest::mouseRelease(handle, Qt::RightButton, {}, QPoint(300, 200));
    EXPECT_EQ(script.count("menu"), 1);
    EXPECT_EQ(plot->viewBox()->viewRange(), range);

    QTest::mousePress(handle, Qt::RightButton, {}, QPoint(300, 200));
    QTest::mouseMove(handle, QPoint(340, 220));
    QTest::mouseMove(handle, QPoint(380, 240));
    QTest::mouseRelease(handle, Qt::RightButton, {}, QPoint(380, 240));
    // The count is still the 1 from the click, so the drag added no menu, although it did pan the
    // view.
    EXPECT_EQ(script.count("menu"), 1);
    EXPECT_NE(plot->viewBox()->viewRange(), range);
}

}  // namespace
