/*
 * Drives two host plots with mouse and context-menu events and checks what they report through
 * signals and what they then draw. Each fixture shows a view holding a plot and a zero image, so
 * that data coordinates can be turned into viewport pixels for the events. Strokes are sent as
 * press, move and release, while signal spies count the reports and keep their arguments. Menu
 * tests set the answer of a ScriptedPrompter before they send the event. One plain test covers the
 * registry of workspace images.
 */
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"

#include "qt_app.h"
#include "scripted_prompter.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace qorvex;
using namespace qorvex::host;
using plot::ImageItem;
using plot::PlotView;

namespace {

// A 40 x 60 B-frame with three flat curves at rows 10, 20 and 30; 10 screen
// pixels per A-scan.
class CurveEditorTest : public ::testing::Test {
protected:
    // Events are processed last, after show(), so that the view has its size before a test maps
    // points with at(). One test calls this again to start over with a new view, plot and image.
    void SetUp() override {
        qtApp();
        view = std::make_unique<PlotView>();
        plot = new CurveEditorPlot(true);
        view->setCentralItem(plot);
        plot->setAspectLocked(true);
        plot->invertY(true);
        view->resize(600, 400);
        image = new ImageItem;
        image->setImage(NdArray::zeros(DType::UInt8, {40, 60}), plot::Levels{0, 255});
        plot->addItem(image);
        plot->setVolumeData(NdArray::zeros(DType::UInt8, {1, 40, 60}));
        plot->set_added_items(image);
        QVector<QVector<double>> curves;
        QVector<CurvePen> pens;
        for (double row : {10.0, 20.0, 30.0}) {
            curves << QVector<double>(60, row);
            pens << CurvePen{QColor(255, 0, 0), 3, Qt::SolidLine, true};
        }
        plot->set_curve(curves, pens);
        plot->plot();
        view->show();
        QCoreApplication::processEvents();
    }

    // toPoint() rounds to whole pixels. At 10 pixels per unit this shifts a point by up to 0.05,
    // so the drawn rows are compared with a tolerance.
    QPoint at(double x, double y) const { return view->mapFromData({x, y}).toPoint(); }

    // Records the order of the two edit signals.
    QStringList order;
    // Call this before the stroke. Both lambdas append to one list, which shows the order between
    // the two signals; separate spies could not.
    void watch() {
        QObject::connect(plot, &CurveEditorPlot::sigCurveChanged, [this](int, QVector<double>) { order << "curve"; });
        QObject::connect(plot, &CurveEditorPlot::sigControlPointChanged,
                         [this](int, QPair<double, double>) { order << "range"; });
    }

    // Only the view is held by a smart pointer. The plot and the image are handed to
    // setCentralItem() and addItem(), and the fixture does not delete them.
    std::unique_ptr<PlotView> view;
    CurveEditorPlot* plot = nullptr;
    ImageItem* image = nullptr;
};

// The stroke is a line through the three mouse points, and the curve takes its row at the columns
// 10 to 20. Column 18 lies 3/5 of the way from (15, 23) to (20, 25), so its row is 23 + 2 * 3/5 =
// 24.2.
TEST_F(CurveEditorTest, PenStrokeReplacesTheCrossedSpan) {
    plot->setEditorType("Pen");
    watch();
    QSignalSpy changed(plot, &CurveEditorPlot::sigCurveChanged);
    QSignalSpy range(plot, &CurveEditorPlot::sigControlPointChanged);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(10, 21));
    QTest::mouseMove(view->viewport(), at(15, 23));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(20, 25));
    // The whole stroke gives one report, not one for each mouse event.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(order, (QStringList{"curve", "range"}));
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1);  // nearest curve: row 20
    const auto curve = changed.at(0).at(1).value<QVector<double>>();
    // Columns 9 and 21 lie just outside the stroke and have to keep row 20 exactly.
    EXPECT_EQ(curve[9], 20.0);
    EXPECT_NEAR(curve[10], 21.0, 0.1);
    EXPECT_NEAR(curve[15], 23.0, 0.1);
    EXPECT_NEAR(curve[18], 24.2, 0.15);
    EXPECT_NEAR(curve[20], 25.0, 0.1);
    EXPECT_EQ(curve[21], 20.0);
    // The range holds the first and last changed column, not rows.
    const auto bounds = range.at(0).at(1).value<QPair<double, double>>();
    EXPECT_EQ(bounds, qMakePair(10.0, 20.0));
    EXPECT_EQ(plot->curves()[1], curve);
    EXPECT_EQ(plot->curveItem(1)->yData(), curve);
}

TEST_F(CurveEditorTest, DragMovesTheCurveWithSmoothFallOff) {
    plot->setEditorType("drag");
    plot->setDragRadius(5);
    watch();
    QSignalSpy changed(plot, &CurveEditorPlot::sigCurveChanged);
    QSignalSpy range(plot, &CurveEditorPlot::sigControlPointChanged);
    // Row 29 is nearest to the curve at row 30, index 2. The curve moves by the mouse travel, 33 -
    // 29 = 4 rows, and does not jump to the mouse: column 30 ends at 34, not at 33.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(30, 29));
    QTest::mouseMove(view->viewport(), at(30, 31));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(30, 33));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(order, (QStringList{"curve", "range"}));
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    const auto curve = changed.at(0).at(1).value<QVector<double>>();
    // Moved by 4 rows at the centre, half of it half-way out, nothing at the radius.
    EXPECT_NEAR(curve[30], 34.0, 0.05);
    // The weight at distance d is 0.5 * (1 + cos(pi * d / 5)). For d = 2 it is about 0.65, so
    // column 32 ends near 30 + 4 * 0.65 = 32.6.
    EXPECT_NEAR(curve[30 + 2], 30.0 + 4.0 * 0.5 * (1 + std::cos(M_PI * 2 / 5)), 0.05);
    EXPECT_NEAR(curve[30 - 2], curve[32], 1e-9);
    EXPECT_EQ(curve[25], 30.0);
    EXPECT_EQ(curve[35], 30.0);
    // At distance 5 the weight is 0, so columns 25 and 35 are not part of the range and it runs
    // from 26 to 34.
    EXPECT_EQ((range.at(0).at(1).value<QPair<double, double>>()), qMakePair(26.0, 34.0));
}

// Editing needs both a tool and the enabled editor menu. Round 0 takes away the tool; round 1
// picks Pen but disables the menu, so each condition is tested by itself.
TEST_F(CurveEditorTest, NoEditWithTypeNoneOrMenuDisabled) {
    QSignalSpy changed(plot, &CurveEditorPlot::sigCurveChanged);
    const auto before = plot->curves();
    for (int round = 0; round < 2; ++round) {
        if (round == 0) plot->setEditorType("None");
        else {
            plot->setEditorType("Pen");
            plot->setEnableEditorMenu(false);
        }
        EXPECT_FALSE(plot->editingPossible());
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(10, 21));
        QTest::mouseMove(view->viewport(), at(15, 25));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(20, 25));
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(plot->curves(), before);
}

TEST_F(CurveEditorTest, MenuPicksEditorTypeAndCorrectionModes) {
    ScriptedPrompter script;
    QSignalSpy typeChanged(plot, &CurveEditorPlot::sigCurveEditorTypeChanged);
    auto pickText = [&](const QString& text) {
        // The text is captured by value because the answer stays in the script after pickText()
        // returns. A label that no action carries gives null, the same as a dismissed menu.
        script.menuAnswer = [text](QMenu* m) -> QAction* {
            for (QAction* a : m->actions())
                if (a->text() == text) return a;
            return nullptr;
        };
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at(5, 5), view->viewport()->mapToGlobal(at(5, 5)));
        // sendEvent() delivers the event before it returns, so the checks can follow without
        // running an event loop.
        QCoreApplication::sendEvent(view->viewport(), &ev);
    };
    pickText("Corrector: Drag");
    ASSERT_EQ(typeChanged.count(), 1);
    // The signal carries "drag" while editorType() answers "Drag", so the two must not be compared
    // directly.
    EXPECT_EQ(typeChanged.at(0).at(0).toString(), "drag");
    EXPECT_EQ(plot->editorType(), "Drag");
    pickText("correction: keep layer order");
    EXPECT_EQ(plot->correctionMode(), "keep_order");
    EXPECT_TRUE(plot->correctionModeActions().value("keep_order")->isChecked());
    // Checks both ways: each prefixed entry belongs to the mode actions, and equal counts show
    // that no mode action is left out of the menu.
    int prefixed = 0;
    for (QAction* a : plot->menu()->actions())
        if (a->text().startsWith("correction:")) {
            ++prefixed;
            EXPECT_TRUE(plot->correctionModeActions().values().contains(a));
        }
    EXPECT_EQ(prefixed, plot->correctionModeActions().size());
    plot->setCurveSelectionMode("locked");
    EXPECT_TRUE(plot->correctionModeActions().value("lock_curve")->isChecked());
    plot->setCurveSelectionMode("auto");
    EXPECT_EQ(plot->curveSelectionMode(), "auto");
    // With the editor menu off the editor entries are not offered.
    plot->setEnableEditorMenu(false);
    // Stays null if no menu is offered at all, which the ASSERT catches before the pointer is
    // used.
    QMenu* offered = nullptr;
    script.menuAnswer = [&](QMenu* m) -> QAction* {
        offered = m;
        return nullptr;
    };
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at(5, 5), view->viewport()->mapToGlobal(at(5, 5)));
    QCoreApplication::sendEvent(view->viewport(), &ev);
    ASSERT_NE(offered, nullptr);
    EXPECT_NE(offered, plot->menu());
    for (QAction* a : offered->actions()) EXPECT_FALSE(a->text().startsWith("Corrector:"));
}

// A redraw for another frame arriving mid-stroke ends the stroke: nothing of
// it is written into the new curves, and no edit is reported.
TEST_F(CurveEditorTest, NewCurvesEndTheEditInProgressUnwritten) {
    // The press at row 21 picks curve 1. The first two cases replace it with a curve of equal
    // length. In the last two index 1 no longer exists, and in the fourth the new curve also ends
    // at column 19, short of the stroke at column 30. A stroke kept alive would write into the
    // wrong curve or past the end.
    const struct {
        const char* tool;
        QVector<QVector<double>> next;
    } cases[] = {
        {"Pen", {QVector<double>(60, 12.0), QVector<double>(60, 24.0), QVector<double>(60, 36.0)}},
        {"Drag", {QVector<double>(60, 12.0), QVector<double>(60, 24.0), QVector<double>(60, 36.0)}},
        {"Pen", {QVector<double>(60, 5.0)}},
        {"Drag", {QVector<double>(20, 5.0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " to " + std::to_string(c.next.size()) + " curves");
        // GoogleTest runs SetUp() once per test, so this call is what gives each case a fresh view
        // and plot.
        SetUp();
        plot->setEditorType(c.tool);
        plot->setCorrectionMode("keep_order");
        QSignalSpy changed(plot, &CurveEditorPlot::sigCurveChanged);
        QSignalSpy range(plot, &CurveEditorPlot::sigControlPointChanged);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(30, 21));
        QTest::mouseMove(view->viewport(), at(35, 25));
        plot->set_curve(c.next, QVector<CurvePen>(c.next.size()));
        plot->plot();
        // These events belong to a press made before the new curves arrived, so they must have no
        // effect although the button is still down.
        QTest::mouseMove(view->viewport(), at(40, 27));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(45, 28));
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(range.count(), 0);
        EXPECT_EQ(plot->curves(), c.next);
        for (int i = 0; i < c.next.size(); ++i) EXPECT_EQ(plot->curveItem(i)->yData(), c.next[i]) << i;
        // The next stroke edits the new curves.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(2, 6));
        // Columns 2 and 3 exist in all cases, even in the curve with 20 points.
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(3, 7));
        EXPECT_EQ(changed.count(), 1);
    }
}

// The save entries ask whoever hosts the plot, with what the plot shows; the
// plot itself asks for no file.
TEST_F(CurveEditorTest, SaveEntriesAskTheHostToSaveTheStack) {
    ScriptedPrompter script;
    QSignalSpy asked(plot, &CurveEditorPlot::sigStackSaveRequested);
    auto pick = [&](const QString& text) {
        // Disabled actions are passed over, as a user could not trigger them; asking for one
        // counts as dismissing the menu.
        script.menuAnswer = [text](QMenu* m) -> QAction* {
            for (QAction* a : m->actions())
                if (a->text() == text && a->isEnabled()) return a;
            return nullptr;
        };
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at(5, 5), view->viewport()->mapToGlobal(at(5, 5)));
        QCoreApplication::sendEvent(view->viewport(), &ev);
    };
    const ArrayPtr volume = NdArray::zeros(DType::UInt16, {4, 40, 60});
    const ArrayPtr ilm = NdArray::zeros(DType::Float64, {4, 60}), rpe = NdArray::zeros(DType::Float64, {4, 60});
    plot->setVolumeData(volume);
    plot->setVolumeGCurves({{"ILM", ilm}, {"RPE", rpe}});
    QVector<CurvePen> pens{CurvePen{QColor(1, 2, 3)}, CurvePen{QColor(4, 5, 6)}};
    // Two curves with two pens remain, in the same order as ILM and RPE. The request takes its
    // curve colours from these pens.
    plot->set_curve(plot->curves().mid(0, 2), pens);
    plot->plot();

    // This save comes before a levels provider is set, so its request has no levels. The next one
    // comes after and carries 10 to 90.
    pick("Save image stack...");
    plot->setDisplayLevelsProvider([] { return std::make_optional(std::make_pair(10.0, 90.0)); });
    pick("Save image stack with curves...");
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.at(0).at(0).toString(), "stack");
    const auto plain = asked.at(0).at(1).value<plot::StackWriteRequest>();
    EXPECT_EQ(plain.volume, volume);
    EXPECT_FALSE(plain.levels.has_value());
    EXPECT_TRUE(plain.curves.empty());
    EXPECT_EQ(asked.at(1).at(0).toString(), "stack_with_curve");
    const auto withCurves = asked.at(1).at(1).value<plot::StackWriteRequest>();
    EXPECT_EQ(withCurves.volume, volume);
    ASSERT_TRUE(withCurves.levels.has_value());
    EXPECT_EQ(*withCurves.levels, (plot::Levels{10.0, 90.0}));
    EXPECT_EQ(withCurves.curves, (std::vector<ArrayPtr>{ilm, rpe}));
    EXPECT_EQ(withCurves.curveColors, (std::vector<QColor>{QColor(1, 2, 3), QColor(4, 5, 6)}));
    EXPECT_EQ(script.count("save"), 0);

    // Without a volume the entries are offered disabled and ask nothing.
    plot->setVolumeData(nullptr);
    pick("Save image stack...");
    // requestStackSave() refuses by returning false and emitting nothing: here without a volume,
    // below with a two-dimensional array and with an unknown kind.
    EXPECT_FALSE(plot->requestStackSave("stack"));
    plot->setVolumeData(NdArray::zeros(DType::UInt8, {40, 60}));
    EXPECT_FALSE(plot->requestStackSave("stack"));
    plot->setVolumeData(volume);
    EXPECT_FALSE(plot->requestStackSave("video"));
    EXPECT_EQ(asked.count(), 2);
    EXPECT_EQ(script.count("save") + script.count("warning") + script.count("critical"), 0);
}

TEST_F(CurveEditorTest, ClearThenPlotBringsTheSameItemsBack) {
    // clear() empties the stored curves as well as the shown items, so new curves are set before
    // plot().
    plot->clear();
    EXPECT_TRUE(plot->items().empty());
    EXPECT_TRUE(plot->curves().isEmpty());
    plot->set_added_items(image);
    plot->set_curve({QVector<double>{1, NAN, 3}}, {CurvePen{}});
    plot->set_roi(std::make_pair(5.0, 35.0));
    plot->plot();
    const auto items = plot->items();
    ASSERT_EQ(items.size(), 4u);  // image, one curve, two ROI lines
    EXPECT_EQ(items[0], image);
    // NaN separates the two finite points, so there are no two neighbours to join and no segment
    // to draw.
    EXPECT_EQ(plot->curveItem(0)->segmentCount(), 0);
}

TEST(WorkspaceImages, GettersAnswerAtCallTime) {
    WorkspaceImageRegistry reg;
    ArrayPtr current;
    // The getter captures current by reference and runs at each lookup, so an image assigned after
    // registration is found. An unknown label gives null, just like a getter that has no image
    // yet.
    reg.registerImage("OCT", [&] { return current; });
    reg.registerImage("Enface", [] { return ArrayPtr(); });
    EXPECT_EQ(reg.labels(), (QStringList{"OCT", "Enface"}));
    EXPECT_EQ(reg.image("OCT"), nullptr);
    current = NdArray::zeros(DType::UInt8, {2, 2});
    EXPECT_EQ(reg.image("OCT"), current);
    EXPECT_EQ(reg.image("missing"), nullptr);
}

class IndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        view = std::make_unique<PlotView>();
        plot = new IndicatorPlot;
        view->setCentralItem(plot);
        plot->setAspectLocked(true);
        plot->invertY(true);
        view->resize(400, 400);
        image = new ImageItem;
        image->setImage(NdArray::zeros(DType::Float32, {100, 100}), plot::Levels{0, 1});
        plot->set_added_items({image});
        plot->setPlotSize({100, 100});
        plot->setIndicatorPos({8, 8});
        plot->plot();
        view->show();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<PlotView> view;
    IndicatorPlot* plot = nullptr;
    ImageItem* image = nullptr;
};

TEST_F(IndicatorTest, DragReportsDisplayUnitsAndMovesTheLine) {
    QSignalSpy moved(plot, &IndicatorPlot::sigIndicatorChanged);
    plot->setIndicatorPos({12, 12});
    // A position set from code gives no signal; the reports counted below come from the mouse.
    EXPECT_EQ(moved.count(), 0);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->mapFromData({40, 20}).toPoint());
    QTest::mouseMove(view->viewport(), view->mapFromData({41, 30}).toPoint());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->mapFromData({41, 30}).toPoint());
    // Unlike a curve stroke, a drag reports while it is going on.
    ASSERT_GE(moved.count(), 2);
    const QPointF last = moved.last().at(0).toPointF();
    // About 4 pixels make one unit here, so rounding to whole pixels can shift the position by
    // about 0.125.
    EXPECT_NEAR(last.x(), 41, 0.3);
    EXPECT_NEAR(last.y(), 30, 0.3);
    // Direction 1: the frame is y, a horizontal line across the plot.
    EXPECT_EQ(plot->indicatorItem()->yData(), (QVector<double>{last.y(), last.y()}));
    EXPECT_EQ(plot->indicatorItem()->xData(), (QVector<double>{0, 100}));
    // The line is redrawn at once from the stored position, without another drag: now vertical,
    // with both x values equal.
    plot->setDirection(0);
    EXPECT_EQ(plot->indicatorItem()->xData(), (QVector<double>{last.x(), last.x()}));
}

TEST_F(IndicatorTest, BlockedSignalsAndClearedPlotReportNothing) {
    QSignalSpy moved(plot, &IndicatorPlot::sigIndicatorChanged);
    plot->blockSignals(true);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromData({50, 50}).toPoint());
    // Qt drops blocked signals instead of queueing them, so nothing arrives late after this.
    plot->blockSignals(false);
    EXPECT_EQ(moved.count(), 0);
    plot->clear();
    EXPECT_TRUE(plot->items().empty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromData({60, 60}).toPoint());
    EXPECT_EQ(moved.count(), 0);
    // The items given to set_added_items() outlast clear(), so plot() alone brings back the image
    // first and the indicator line last.
    plot->plot();
    EXPECT_EQ(plot->items().front(), image);
    EXPECT_EQ(plot->items().back(), plot->indicatorItem());
}

}  // namespace
