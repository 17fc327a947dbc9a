/*
 * Checks how boundary curves, stored as frames x A-scans arrays, are cut into the lines drawn over
 * an image. A CurveSet built from small formulas goes into frameCurves for one frame or
 * slowScanCurves for one A-scan, optionally with an offset. The result keeps one entry per
 * boundary in the set's order, empty where the cut was impossible, and lists those boundaries in
 * skipped. The offset is added only to boundaries holding a value above 1, because zeros and ones
 * mean that nothing was set. Frame limiting and the recognition of an all-zero set are checked
 * separately.
 */
#include "qorvex/render/bframe_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qorvex;
using namespace qorvex::render;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the values with the A-scan index running fastest, which matches the C order of the
// {frames, ascans} shape. The values are doubles, whatever type the formula returns.
ArrayPtr grid(std::int64_t frames, std::int64_t ascans, const std::function<double(std::int64_t, std::int64_t)>& f) {
    std::vector<double> v;
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::int64_t a = 0; a < ascans; ++a) v.push_back(f(i, a));
    return NdArray::fromVector<double>({frames, ascans}, v);
}

// "ILM" at depth 10 * frame + A-scan, "EZ" unset (zeros) except a 1 in frame
// 2, "RPEBM" holding a 5 only in frame 3.
CurveSet threeBoundaries(std::int64_t frames = 4, std::int64_t ascans = 3) {
    CurveSet set;
    set.curves.emplace_back(QStringLiteral("ILM"), grid(frames, ascans, [](auto f, auto a) { return 10.0 * f + a; }));
    set.curves.emplace_back(QStringLiteral("EZ"), grid(frames, ascans, [](auto f, auto) { return f == 2 ? 1.0 : 0.0; }));
    set.curves.emplace_back(QStringLiteral("RPEBM"), grid(frames, ascans, [](auto f, auto) { return f == 3 ? 5.0 : 0.0; }));
    return set;
}

// The parentheses of this call keep the commas of a braced list together; a bare braced list would
// be split into several arguments by the EXPECT macros.
QVector<double> v(std::initializer_list<double> x) { return QVector<double>(x); }

// With 10 frames the index 24 is limited to 9 and -1 to 0. Without a set, without curves or with a
// first curve of no frames there is nothing to limit by, so 24 stays 24.
TEST(CurveFrameIndex, LimitsToTheFirstBoundary) {
    const CurveSet set = threeBoundaries(10, 3);
    CurveSet empty;
    CurveSet noFrames;
    // A first curve without frames would give the limit 0 - 1 = -1, so it must not be used as one.
    noFrames.curves.emplace_back(QStringLiteral("ILM"), NdArray::zeros(DType::Float64, {0, 3}));
    struct Case { const CurveSet* set; std::int64_t frame, expected; };
    for (const Case& c : {Case{nullptr, 0, 0}, Case{&set, 24, 9}, Case{nullptr, 24, 24}, Case{&empty, 24, 24},
                          Case{&noFrames, 24, 24}, Case{&set, -1, 0}, Case{&set, 4, 4}})
        EXPECT_EQ(curveFrameIndex(c.set, c.frame), c.expected) << c.frame;
}

TEST(FrameCurves, RowOfEveryBoundaryInTheSetsOrder) {
    const BFrameCurves c = frameCurves(threeBoundaries(), 1, nullptr, OffsetTest::Row);
    ASSERT_EQ(c.curves.size(), 3);
    // Frame 1 of the formula 10 * frame + A-scan; the null offset shifts nothing.
    EXPECT_EQ(c.curves[0], v({10, 11, 12}));
    EXPECT_EQ(c.curves[1], v({0, 0, 0}));
    EXPECT_TRUE(c.skipped.isEmpty());
}

// One cut of threeBoundaries at the frame row, with the expected line for each of its three
// boundaries. The field test selects whether a value above 1 is looked for in the cut row alone or
// in the whole boundary.
struct OffsetCase {
    const char* name;
    std::int64_t row;
    OffsetTest test;
    bool arrayOffset;  // false: the number 7
    QVector<double> ilm, ez, rpebm;
};

class FrameCurveOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FrameCurveOffsets, AddedOnlyToBoundariesAbove1) {
    const OffsetCase& c = GetParam();
    // The array offset has its own value for every frame and A-scan, so a wrong row or column
    // would change the result. The other one has no dimensions and applies the same 7 everywhere.
    const ArrayPtr offset = c.arrayOffset ? grid(4, 3, [](auto f, auto a) { return 100.0 * f + a; })
                                          : NdArray::fromVector<double>({}, {7.0});
    const BFrameCurves out = frameCurves(threeBoundaries(), c.row, offset, c.test);
    ASSERT_EQ(out.curves.size(), 3);
    EXPECT_EQ(out.curves[0], c.ilm);
    EXPECT_EQ(out.curves[1], c.ez);
    EXPECT_EQ(out.curves[2], c.rpebm);
}

// In row_array, ILM's 10, 11, 12 meet the offsets 100, 101, 102 of frame 1 and give 110, 112, 114.
// In whole_array, RPEBM is zero in that frame but counts as set through frame 3, so its zeros
// become 100, 101, 102. EZ never exceeds 1 and stays unshifted under both tests.
INSTANTIATE_TEST_SUITE_P(
    Offsets, FrameCurveOffsets,
    ::testing::Values(
        // frame 0: ILM holds only 0, 1, 2 -> 2 is above 1, shifted (zeros included)
        OffsetCase{"row_number", 0, OffsetTest::Row, false, v({7, 8, 9}), v({0, 0, 0}), v({0, 0, 0})},
        // a row of zeros and ones is unset: not shifted
        OffsetCase{"row_of_ones", 2, OffsetTest::Row, false, v({27, 28, 29}), v({1, 1, 1}), v({0, 0, 0})},
        // B-frame B looks at the whole boundary: RPEBM has a 5 in frame 3
        OffsetCase{"whole_curve", 2, OffsetTest::WholeCurve, false, v({27, 28, 29}), v({1, 1, 1}), v({7, 7, 7})},
        OffsetCase{"row_array", 1, OffsetTest::Row, true, v({110, 112, 114}), v({0, 0, 0}), v({0, 0, 0})},
        OffsetCase{"whole_array", 1, OffsetTest::WholeCurve, true, v({110, 112, 114}), v({0, 0, 0}),
                   v({100, 101, 102})}),
    [](const auto& info) { return std::string(info.param.name); });

// The row is 0, NaN, 0. As NaN does not compare as greater than 1, the row counts as unset and the
// offset 5 is not added: the first value stays 0.
TEST(FrameCurves, NanIsNotAbove1) {
    CurveSet set;
    set.curves.emplace_back(QStringLiteral("ILM"), grid(1, 3, [](auto, auto a) { return a == 1 ? kNaN : 0.0; }));
    const BFrameCurves c = frameCurves(set, 0, NdArray::fromVector<double>({}, {5.0}), OffsetTest::Row);
    EXPECT_EQ(c.curves[0][0], 0.0);
    // NaN is unequal even to itself, so it has to be tested with isnan.
    EXPECT_TRUE(std::isnan(c.curves[0][1]));
}

TEST(FrameCurves, BoundariesThatCannotBeCutKeepTheirPlaceEmpty) {
    CurveSet set = threeBoundaries(4, 3);
    // Inserted second with only 2 frames, so the cut at frame 3 lies past its end. EZ and RPEBM
    // move on to the places 2 and 3, and the empty entry keeps the later curves matched with their
    // boundaries.
    set.curves.insert(set.curves.begin() + 1, {QStringLiteral("short"), grid(2, 3, [](auto, auto) { return 9.0; })});
    const BFrameCurves c = frameCurves(set, 3, nullptr, OffsetTest::Row);
    ASSERT_EQ(c.curves.size(), 4);
    EXPECT_EQ(c.curves[0], v({30, 31, 32}));
    EXPECT_TRUE(c.curves[1].isEmpty());
    EXPECT_EQ(c.curves[3], v({5, 5, 5}));
    ASSERT_EQ(c.skipped.size(), 1);
    EXPECT_TRUE(c.skipped[0].startsWith(QStringLiteral("short")));
    // A negative frame is not counted from the end: all four boundaries are skipped.
    EXPECT_EQ(frameCurves(set, -1, nullptr, OffsetTest::Row).skipped.size(), 4);
}

TEST(FrameCurves, AnOffsetOfAnotherShapeSkipsOnlyTheShiftedBoundaries) {
    // A flattening offset of another size than the curves (a store kept over
    // a volume of another size): never read outside it.
    const ArrayPtr offset = grid(2, 5, [](auto, auto) { return 1.0; });
    // At frame 3, ILM holds 30, 31, 32 and RPEBM holds fives, so both need an offset that the 2 x
    // 5 array cannot give them.
    const BFrameCurves c = frameCurves(threeBoundaries(4, 3), 3, offset, OffsetTest::Row);
    EXPECT_TRUE(c.curves[0].isEmpty());
    EXPECT_EQ(c.curves[1], v({0, 0, 0}));  // unshifted: the offset is not needed
    EXPECT_TRUE(c.curves[2].isEmpty());
    EXPECT_EQ(c.skipped.size(), 2);
}

// At A-scan 2, frame f of ILM is 10 * f + 2 and its offset 100 * f + 2; the expected values are
// written as these sums.
TEST(SlowScanCurves, OneValuePerFrameAtTheAscan) {
    const ArrayPtr offset = grid(4, 3, [](auto f, auto a) { return 100.0 * f + a; });
    const BFrameCurves c = slowScanCurves(threeBoundaries(4, 3), 2, offset);
    ASSERT_EQ(c.curves.size(), 3);
    EXPECT_EQ(c.curves[0], v({2 + 2, 12 + 102, 22 + 202, 32 + 302}));
    EXPECT_EQ(c.curves[1], v({0, 0, 1, 0}));  // zeros and ones: unshifted
    // The 5 in frame 3 marks the boundary as set, so its zeros are shifted too: 0 + 2, 0 + 102, 0
    // + 202 and 5 + 302.
    EXPECT_EQ(c.curves[2], v({2, 102, 202, 307}));
    EXPECT_EQ(slowScanCurves(threeBoundaries(4, 3), 1, nullptr).curves[0], v({1, 11, 21, 31}));
}

// The boundaries have the A-scans 0 to 2, so index 3 is the first one outside.
TEST(SlowScanCurves, AnAscanPastTheBoundariesWidthIsSkipped) {
    // The slow-scan index is limited to the OCT's width, which may exceed the curves'.
    const BFrameCurves c = slowScanCurves(threeBoundaries(4, 3), 3, nullptr);
    ASSERT_EQ(c.curves.size(), 3);
    for (const auto& curve : c.curves) EXPECT_TRUE(curve.isEmpty());
    EXPECT_EQ(c.skipped.size(), 3);
}

TEST(SlowScanCurves, FollowsTheCurvesStridesAndElementType) {
    // A flipped float32 view: values come out in the view's order.
    const ArrayPtr base = grid(3, 2, [](auto f, auto a) { return 10.0 * f + a + 2; })->astype(DType::Float32);
    CurveSet set;
    set.curves.emplace_back(QStringLiteral("ILM"), base->flip(0));
    EXPECT_EQ(slowScanCurves(set, 1, nullptr).curves[0], v({23, 13, 3}));
    EXPECT_EQ(frameCurves(set, 0, nullptr, OffsetTest::Row).curves[0], v({22, 23}));
}

// The rule here is stricter than the "above 1" rule for offsets: a single 0.5 or NaN already makes
// the set a real one. A set without boundaries counts as a zero set.
TEST(ZeroSet, OnlyBoundariesOfZerosStandForNoSegmentation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::vector<double>> boundaries;  // 2 x 2 each
        bool zeroSet;
    };
    for (const Case& c : {Case{"none", {}, true}, Case{"zeros", {{0, 0, 0, 0}, {0, 0, 0, 0}}, true},
                          Case{"one value set", {{0, 0, 0, 0}, {0, 0, 0, 0.5}}, false},
                          Case{"a gap", {{0, 0, nan, 0}}, false}, Case{"real rows", {{40, 41, 40, 42}}, false}}) {
        CurveSet set;
        for (const auto& b : c.boundaries)
            set.curves.emplace_back(QStringLiteral("B%1").arg(set.curves.size()), NdArray::fromVector<double>({2, 2}, b));
        EXPECT_EQ(isZeroSet(set), c.zeroSet) << c.name;
    }
    // The zero set of a store: one shared array of zeros, any element type.
    EXPECT_TRUE(isZeroSet(*create_zero_curve(3, 10, 4)));
    CurveSet ints;
    ints.curves.emplace_back(QStringLiteral("ILM"), NdArray::zeros(DType::UInt16, {3, 4}));
    EXPECT_TRUE(isZeroSet(ints));
}

}  // namespace
