/*
 * Checks the stack of slow-scan images cut from a whole volume, and the boundary curves that go
 * with it. Both turn (frame, ..., A-scan) data so that the A-scan comes first and the frame last;
 * the curves may also be shifted by an offset on the way.
 */
#include "qorvex/render/bframe_pixels.h"
#include "qorvex/render/bframe_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qorvex;
using namespace qorvex::render;

namespace {

// Values repeat after 997 elements, so they fit 16 bits and neighbouring frames differ: with 30 x
// 40 frames, frame 1 starts at 1200 % 997 = 203.
ArrayPtr ramp(Shape shape, DType dtype) {
    std::vector<double> v(static_cast<std::size_t>(shapeSize(shape)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 997);
    return NdArray::fromVector<double>(std::move(shape), v)->astype(dtype);
}

// A base of 0 gives an all-zero curve, which stands for an unset boundary. Otherwise curve(5, 4,
// 100) holds 100 + 2 + 1.5 = 103.5 at frame 2, A-scan 3.
ArrayPtr curve(std::int64_t frames, std::int64_t ascans, double base) {
    std::vector<double> v;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a) v.push_back(base == 0 ? 0.0 : base + f + 0.5 * a);
    return NdArray::fromVector<double>({frames, ascans}, v);
}

TEST(SlowScanStack, SliceIIsTheSlowImageAtAscanI) {
    const ArrayPtr vol = ramp({5, 30, 40}, DType::UInt16);
    const Window w{100, 800};
    const ArrayPtr stack = slowScanStack(*vol, w);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->shape(), (Shape{40, 30, 5}));
    EXPECT_EQ(stack->dtype(), DType::UInt8);
    EXPECT_NE(stack->buffer(), vol->buffer());
    const ArrayPtr slice17 = stack->take(0, 17);
    // The same image made singly must match byte for byte, so both ways have to scale and truncate
    // alike.
    const ArrayPtr shown = grayImage(*slowScanSlice(vol, 17), w);
    EXPECT_EQ(slice17->toVector<int>(), shown->toVector<int>());
}

TEST(SlowScanStack, OnlyForVolumes) {
    EXPECT_FALSE(slowScanStack(*NdArray::zeros(DType::UInt8, {3, 4}), {0, 1}));
}

TEST(SlowScanStackCurves, TurnedShiftedAndInTheSetsOrder) {
    CurveSet set;
    set.curves.emplace_back(QStringLiteral("ILM"), curve(5, 4, 100));
    set.curves.emplace_back(QStringLiteral("EZ"), curve(5, 4, 0));  // unset: never shifted
    // An array without dimensions is a single offset for every cell.
    const auto number = slowScanStackCurves(set, NdArray::fromVector<double>({}, {12.0}));
    ASSERT_EQ(number.size(), 2u);
    EXPECT_EQ(number[0]->shape(), (Shape{4, 5}));
    EXPECT_DOUBLE_EQ(number[0]->at<double>({3, 2}), 100 + 2 + 1.5 + 12);
    EXPECT_DOUBLE_EQ(number[1]->at<double>({3, 2}), 0.0);
    // The offsets are laid out as (frame, A-scan), like the curves before turning: output {1, 4}
    // adds the cell of frame 4, A-scan 1.
    const ArrayPtr cells = curve(5, 4, 1000);
    const auto perCell = slowScanStackCurves(set, cells);
    EXPECT_DOUBLE_EQ(perCell[0]->at<double>({1, 4}), (100 + 4 + 0.5) + (1000 + 4 + 0.5));
    const auto none = slowScanStackCurves(set, nullptr);
    EXPECT_DOUBLE_EQ(none[0]->at<double>({1, 4}), 100 + 4 + 0.5);
    EXPECT_NE(none[0]->buffer(), set.curves[0].second->buffer());
}

// Offsets for 3 frames cannot be matched to 5. The boundary becomes NaN but keeps its place in the
// list, while the unset one stays at zero because no offset is applied to it.
TEST(SlowScanStackCurves, AnOffsetThatDoesNotFitDrawsNothingForThatBoundary) {
    CurveSet set;
    set.curves.emplace_back(QStringLiteral("ILM"), curve(5, 4, 100));
    set.curves.emplace_back(QStringLiteral("EZ"), curve(5, 4, 0));
    const auto out = slowScanStackCurves(set, curve(3, 4, 7));
    ASSERT_EQ(out.size(), 2u);
    for (double v : out[0]->toVector<double>()) EXPECT_TRUE(std::isnan(v));
    for (double v : out[1]->toVector<double>()) EXPECT_EQ(v, 0.0);
}

}  // namespace
