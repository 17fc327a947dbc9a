#include "qorvex/core/curve_editing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace qorvex::curve_editing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Curve flat(std::size_t n, double depth) { return Curve(n, depth); }

// Three flat boundaries of 60 A-scans at rows 10, 20 and 30.
std::vector<Curve> threeBoundaries() { return {flat(60, 10), flat(60, 20), flat(60, 30)}; }

TEST(CurveEditing, ColumnAtRoundsHalfToEvenAndClamps) {
    const struct {
        double x;
        int columns, expected;
    } cases[] = {{0.4, 10, 0},  {0.5, 10, 0},  {1.5, 10, 2},     {2.5, 10, 2},     {-3.0, 10, 0},
                 {9.6, 10, 9},  {42.0, 10, 9}, {INFINITY, 10, 9}, {-INFINITY, 10, 0}, {kNaN, 10, 0}};
    for (const auto& c : cases) EXPECT_EQ(columnAt(c.x, c.columns), c.expected) << c.x;
}

TEST(CurveEditing, PenSegmentWritesEveryCrossedColumnOnTheLine) {
    const struct {
        Point a, b;
        DepthRange depth;
        ColumnSpan span;
        std::vector<std::pair<int, double>> written;
    } cases[] = {
        // Left to right: linear between the end points.
        {{10, 21}, {20, 25}, {}, {10, 20}, {{10, 21}, {15, 23}, {18, 24.2}, {20, 25}}},
        // Right to left: the same line.
        {{20, 25}, {10, 21}, {}, {10, 20}, {{10, 21}, {15, 23}, {20, 25}}},
        // One column: the line's depth there.
        {{7.2, 3}, {6.8, 9}, {}, {7, 7}, {{7, 6}}},
        // Clamped into the depth range.
        {{0, -5}, {4, 100}, {0, 39}, {0, 4}, {{0, 0}, {1, 21.25}, {2, 39}, {4, 39}}},
        // Past the curve's end: clamped to the last column.
        {{57, 1}, {90, 34}, {}, {57, 59}, {{57, 1}, {58, 2}, {59, 3}}},
    };
    for (const auto& c : cases) {
        Curve curve = flat(60, 20);
        const ColumnSpan span = penSegment(curve, c.a, c.b, c.depth);
        EXPECT_EQ(span, c.span) << c.a.x << "->" << c.b.x;
        for (const auto& [col, depth] : c.written) EXPECT_NEAR(curve[col], depth, 1e-9) << col;
        for (int col = 0; col < 60; ++col) {
            const bool inside = col >= span.first && col <= span.last;
            if (!inside) {
                EXPECT_EQ(curve[col], 20.0) << col;
            }
        }
    }
    Curve empty;
    EXPECT_TRUE(penSegment(empty, {0, 0}, {3, 3}, {}).empty());
}

TEST(CurveEditing, DragFallsOffAsARaisedCosineAndKeepsGaps) {
    Curve before = flat(60, 30);
    before[31] = kNaN;
    Curve curve = before;
    const ColumnSpan span = dragCurve(curve, before, 30, 4.0, 5, {});
    EXPECT_EQ(span, (ColumnSpan{26, 34}));
    EXPECT_DOUBLE_EQ(curve[30], 34.0);
    EXPECT_NEAR(curve[32], 30.0 + 4.0 * 0.5 * (1 + std::cos(std::numbers::pi * 2 / 5)), 1e-12);
    EXPECT_DOUBLE_EQ(curve[28], curve[32]);
    EXPECT_TRUE(std::isnan(curve[31]));
    EXPECT_EQ(curve[25], 30.0);
    EXPECT_EQ(curve[35], 30.0);

    // At the border the reach is cut; the depth is clamped.
    curve = flat(60, 30);
    EXPECT_EQ(dragCurve(curve, flat(60, 30), 1, 50.0, 5, {0, 39}), (ColumnSpan{0, 5}));
    EXPECT_EQ(curve[1], 39.0);
    // A radius below 1 counts as 1: only the centre moves.
    curve = flat(60, 30);
    EXPECT_EQ(dragCurve(curve, flat(60, 30), 10, 2.0, 0, {}), (ColumnSpan{10, 10}));
    EXPECT_EQ(curve[10], 32.0);
}

TEST(CurveEditing, KeepOrderHoldsTheCurveBetweenItsNeighbours) {
    std::vector<Curve> frame = threeBoundaries();
    frame[0][3] = 0.0;   // no boundary above at column 3
    frame[2][4] = kNaN;  // no boundary below at column 4
    frame[0][5] = 40.0;  // neighbours cross at column 5: left alone
    Curve edited = flat(60, 5.0);
    edited[6] = 50.0;
    edited[7] = kNaN;
    keepOrder(edited, frame, 1, {2, 7});
    EXPECT_EQ(edited[1], 5.0);   // outside the span
    EXPECT_EQ(edited[2], 10.0);  // raised to the boundary above
    EXPECT_EQ(edited[3], 5.0);   // nothing above here
    EXPECT_EQ(edited[4], 10.0);
    EXPECT_EQ(edited[5], 5.0);
    EXPECT_EQ(edited[6], 30.0);  // lowered to the boundary below
    EXPECT_TRUE(std::isnan(edited[7]));

    // The first and the last boundary have one neighbour side only.
    Curve top = flat(60, 25.0);
    keepOrder(top, frame, 0, {0, 59});
    EXPECT_EQ(top[10], 20.0);
    Curve bottom = flat(60, 15.0);
    keepOrder(bottom, frame, 2, {0, 59});
    EXPECT_EQ(bottom[10], 20.0);
    // A span past the curve is cut to it.
    Curve shortCurve = flat(3, 50.0);
    keepOrder(shortCurve, frame, 1, {-4, 100});
    EXPECT_EQ(shortCurve, flat(3, 30.0));
}

TEST(CurveEditing, NearestVisibleCurveAtThePointerColumn) {
    std::vector<Curve> frame = threeBoundaries();
    frame[2][12] = kNaN;
    const struct {
        Point p;
        std::vector<bool> visible;
        int expected;
    } cases[] = {
        {{10, 21}, {}, 1},
        {{10, 14}, {}, 0},
        {{10, 29}, {}, 2},
        {{10, 29}, {true, true, false}, 1},
        {{12, 29}, {}, 1},  // a gap in the nearest curve
        {{-0.6, 10}, {}, -1},
        {{59.6, 10}, {}, -1},
        {{10, 20}, {false, false, false}, -1},
        {{kNaN, 20}, {}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(nearestCurve(frame, c.visible, c.p), c.expected) << c.p.x << "," << c.p.y;
}

TEST(CurveEditing, LockedSelectionKeepsTheLastEditedCurve) {
    const auto frame = threeBoundaries();
    CurveSelector s;
    EXPECT_EQ(s.pick(frame, {}, {10, 29}), 2);
    s.edited(2);
    EXPECT_EQ(s.locked(), -1);  // auto mode locks nothing
    s.setMode(Selection::Locked);
    EXPECT_EQ(s.pick(frame, {}, {10, 11}), 0);  // nothing locked yet: the nearest
    s.edited(0);
    EXPECT_EQ(s.pick(frame, {}, {10, 29}), 0);
    EXPECT_EQ(s.pick(frame, {false, true, true}, {10, 29}), 2);  // locked curve hidden
    s.curvesReplaced(3);
    EXPECT_EQ(s.locked(), 0);
    s.edited(2);
    s.curvesReplaced(2);
    EXPECT_EQ(s.locked(), -1);
    s.edited(1);
    s.setMode(Selection::Auto);
    EXPECT_EQ(s.locked(), -1);
    EXPECT_EQ(s.pick(frame, {}, {10, 29}), 2);
}

TEST(CurveEditing, PenEditCollectsTheStrokeAndItsColumns) {
    CurveEdit edit(threeBoundaries(), 1, {10, 21}, {Tool::Pen, Correction::Free, 15, {0, 39}});
    EXPECT_EQ(edit.span(), (ColumnSpan{10, 10}));
    EXPECT_TRUE(edit.changed());
    edit.moveTo({15, 23});
    edit.moveTo({20, 25});
    edit.moveTo({18, 24.2});  // back over drawn columns
    EXPECT_EQ(edit.span(), (ColumnSpan{10, 20}));
    EXPECT_NEAR(edit.curve()[10], 21.0, 1e-9);
    EXPECT_NEAR(edit.curve()[15], 23.0, 1e-9);
    EXPECT_NEAR(edit.curve()[19], 24.6, 1e-9);
    EXPECT_EQ(edit.curve()[9], 20.0);
    EXPECT_EQ(edit.curve()[21], 20.0);
    EXPECT_EQ(edit.before(), flat(60, 20));
    EXPECT_EQ(edit.index(), 1);
}

TEST(CurveEditing, DragEditMovesFromThePressDepth) {
    CurveEdit edit(threeBoundaries(), 2, {30, 29}, {Tool::Drag, Correction::Free, 5, {}});
    EXPECT_EQ(edit.span(), (ColumnSpan{26, 34}));
    EXPECT_FALSE(edit.changed());
    edit.moveTo({40, 31});  // x does not move the centre
    edit.moveTo({45, 33});
    EXPECT_NEAR(edit.curve()[30], 34.0, 1e-12);
    EXPECT_EQ(edit.curve()[40], 30.0);
    edit.moveTo({30, 29});  // back where it started
    EXPECT_FALSE(edit.changed());
}

TEST(CurveEditing, KeepOrderEditStopsAtNeighbours) {
    CurveEdit edit(threeBoundaries(), 1, {10, 21}, {Tool::Pen, Correction::KeepOrder, 15, {}});
    edit.moveTo({20, 45});
    for (int c = 10; c <= 20; ++c) EXPECT_LE(edit.curve()[c], 30.0) << c;
    EXPECT_EQ(edit.curve()[20], 30.0);
    CurveEdit drag(threeBoundaries(), 1, {30, 20}, {Tool::Drag, Correction::KeepOrder, 8, {}});
    drag.moveTo({30, 0});
    for (int c = 23; c <= 37; ++c) EXPECT_GE(drag.curve()[c], 10.0) << c;
    EXPECT_EQ(drag.curve()[30], 10.0);
}

TEST(CurveEditing, EditWorksOnItsOwnCopyOfTheFrame) {
    std::vector<Curve> frame = threeBoundaries();
    CurveEdit edit(frame, 1, {10, 21}, {Tool::Pen, Correction::KeepOrder, 15, {}});
    frame.clear();  // the caller's curves go away mid-edit
    edit.moveTo({20, 45});
    EXPECT_EQ(edit.curve()[20], 30.0);
}

TEST(CurveEditing, GapsDoNotCountAsAChange) {
    std::vector<Curve> frame = threeBoundaries();
    frame[1][30] = kNaN;
    CurveEdit edit(frame, 1, {30, 20}, {Tool::Drag, Correction::Free, 5, {}});
    edit.moveTo({30, 20});
    EXPECT_FALSE(edit.changed());
    edit.moveTo({30, 22});
    EXPECT_TRUE(edit.changed());
    EXPECT_TRUE(std::isnan(edit.curve()[30]));
}

TEST(CurveEditing, EmptyCurveIsNeverChanged) {
    CurveEdit edit({Curve{}}, 0, {3, 4}, {Tool::Pen, Correction::KeepOrder, 15, {}});
    edit.moveTo({8, 9});
    EXPECT_TRUE(edit.span().empty());
    EXPECT_FALSE(edit.changed());
    EXPECT_TRUE(edit.curve().empty());
}

}  // namespace
