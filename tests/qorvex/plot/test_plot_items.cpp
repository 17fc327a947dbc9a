/*
 * Builds small plots and compares data-to-screen mappings, grabbed pixels, signals and item
 * lifetimes with values worked out by hand. The fixture tests share one scene: a white image in a
 * view with locked aspect and inverted y, so expected positions follow from its scale. A resized
 * or newly shown view gets its pending events processed before positions are read. The default
 * background outlives a single test, so the test that changes it sets it to black at the end.
 */
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/plot/plot_view.h"

#include "qt_app.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
using namespace qorvex::plot;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PlotFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        view = std::make_unique<PlotView>();
        plot = new PlotItem;
        view->setCentralItem(plot);
        plot->setAspectLocked(true);
        plot->invertY(true);
        view->resize(200, 100);
        image = new ImageItem;
        // The shape is rows first: 5 rows by 10 columns. In the 200 x 100 view both axes get 20
        // pixels per unit, so the locked aspect leaves no margin.
        image->setImage(NdArray::full<std::uint8_t>({5, 10}, 255), Levels{0, 255});
        plot->addItem(image);
        view->show();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<PlotView> view;
    PlotItem* plot = nullptr;
    ImageItem* image = nullptr;
};

TEST(PlotDataItem, LeavesGapsAtNonFiniteValues) {
    struct Case {
        QVector<double> ys;
        int segments;
    };
    // A segment needs at least two neighbouring finite values. In {1, INFINITY, 3, kNaN, 5} every
    // finite value stands alone, giving 0, while the last case splits into 1-2, 4-5 and 7-8,
    // giving 3.
    for (const Case& c : {Case{{1, 2, 3, 4}, 1}, Case{{1, 2, kNaN, 4, 5}, 2}, Case{{1, INFINITY, 3, kNaN, 5}, 0},
                          Case{{kNaN, kNaN}, 0}, Case{{1, 2, -INFINITY, 4, 5, kNaN, 7, 8}, 3}}) {
        PlotDataItem item;
        item.setData(c.ys);
        EXPECT_EQ(item.segmentCount(), c.segments);
    }
    PlotDataItem item;
    EXPECT_THROW(item.setData({1, 2}, {1}), std::exception);
}

TEST(PlotDataItem, PensAreCosmeticWithTheirStyle) {
    PlotDataItem item(makePen(QColor(1, 2, 3, 200), 3, Qt::DashLine));
    EXPECT_TRUE(item.pen().isCosmetic());
    EXPECT_EQ(item.pen().style(), Qt::DashLine);
    EXPECT_EQ(item.pen().color(), QColor(1, 2, 3, 200));
    // A QPen of width 2 is not cosmetic by itself, so setPen has to make it so while keeping the
    // width.
    item.setPen(QPen(Qt::red, 2));
    EXPECT_TRUE(item.pen().isCosmetic());
    EXPECT_EQ(item.pen().widthF(), 2.0);
}

TEST_F(PlotFixture, AutoRangeFitsImageWithPixelCentresOnIntegers) {
    // Columns 0 to 9 are pixel centres, so the image reaches half a unit further on both sides:
    // -0.5 to 9.5.
    EXPECT_EQ(plot->viewBox()->viewRange(), QRectF(-0.5, -0.5, 10, 5));
    // 20 screen pixels per data unit, row 0 at the top.
    EXPECT_EQ(view->mapFromData({0, 0}), QPointF(10, 10));
    // (9 + 0.5) * 20 = 190 and (4 + 0.5) * 20 = 90.
    EXPECT_EQ(view->mapFromData({9, 4}), QPointF(190, 90));
    plot->invertY(false);
    EXPECT_EQ(view->mapFromData({0, 0}), QPointF(10, 90));
}

TEST_F(PlotFixture, AspectLockKeepsSquarePixels) {
    view->resize(400, 100);
    QCoreApplication::processEvents();
    const QPointF a = view->mapFromData({0, 0}), b = view->mapFromData({1, 1});
    EXPECT_DOUBLE_EQ(b.x() - a.x(), b.y() - a.y());
    // Without the lock the axes scale apart at once, with no event processing: 400 / 10 = 40 and
    // 100 / 5 = 20.
    plot->setAspectLocked(false);
    const QPointF c = view->mapFromData({0, 0}), d = view->mapFromData({1, 1});
    EXPECT_DOUBLE_EQ(d.x() - c.x(), 40.0);
    EXPECT_DOUBLE_EQ(d.y() - c.y(), 20.0);
}

TEST_F(PlotFixture, ItemsDrawInOrderAddedAndComeBackAfterClear) {
    auto* line = new PlotDataItem(makePen(Qt::red, 3));
    // Row 2 lies at (2 + 0.5) * 20 = 50 on screen. The probe at y = 30 is 20 pixels above the line
    // and sees the image.
    line->setData({0, 9}, {2, 2});
    plot->addItem(line);
    EXPECT_EQ(plot->items(), (std::vector<QGraphicsObject*>{image, line}));
    QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(100, 50), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(100, 30), QColor(Qt::white));

    plot->clear();
    EXPECT_TRUE(plot->items().empty());
    // The same pointers go back in, so clear() must not have deleted them.
    plot->addItem(image);
    plot->addItem(line);
    EXPECT_EQ(plot->items(), (std::vector<QGraphicsObject*>{image, line}));

    // An item below in z stays below even when added later.
    auto* top = new ImageItem;
    top->setImage(NdArray::full<std::uint8_t>({5, 10}, 0), Levels{0, 255});
    top->setZValue(-1);
    plot->addItem(top);
    shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(100, 30), QColor(Qt::white));
}

TEST_F(PlotFixture, PointerSignalsCarryDataCoordinates) {
    QSignalSpy moved(plot, &PlotItem::sigMousePosChanged);
    QSignalSpy left(plot, &PlotItem::sigHoverLeft);
    QTest::mouseMove(view->viewport(), view->mapFromData({3, 2}).toPoint());
    // The number of move events is not fixed, so the last one counts. The tolerance of 0.05 units
    // is one screen pixel.
    ASSERT_GE(moved.count(), 1);
    const auto pos = moved.last().at(0).value<std::optional<QPointF>>();
    ASSERT_TRUE(pos.has_value());
    EXPECT_NEAR(pos->x(), 3.0, 0.05);
    EXPECT_NEAR(pos->y(), 2.0, 0.05);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->viewport(), &leave);
    EXPECT_EQ(left.count(), 1);
}

TEST_F(PlotFixture, DefaultBackgroundAppliesToNewViews) {
    setDefaultBackground(QColor(0x15, 0x15, 0x15, 0x3c));
    PlotView later;
    EXPECT_EQ(later.backgroundBrush().color(), QColor(0x15, 0x15, 0x15));
    EXPECT_EQ(later.backgroundBrush().style(), Qt::SolidPattern);
    setDefaultBackground(Qt::black);
}

TEST(PlotItemOwnership, ItemTakenOutStaysAliveUntilThePlotEnds) {
    qtApp();
    // A QPointer turns null when its object is deleted, which makes the end of the item's life
    // visible.
    QPointer<ImageItem> item = new ImageItem;
    {
        PlotItem a, b;
        a.addItem(item);
        // Adding the item to b also takes it out of a.
        b.addItem(item);
        EXPECT_FALSE(a.containsItem(item));
        EXPECT_TRUE(b.containsItem(item));
        b.clear();
        EXPECT_FALSE(item.isNull());
    }
    EXPECT_TRUE(item.isNull());
}

}  // namespace
