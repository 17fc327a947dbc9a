/*
 * Checks that mat2gray maps a window linearly to 0..1 as Float64, with the window given by the
 * caller or taken from the data's own minimum and maximum.
 */
#include "qorvex/utils/mat2gray.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorvex;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Mat2Gray, WindowsTable) {
    struct Case {
        std::vector<double> in;
        double lo, hi;
        std::vector<double> out;
    };
    // With lo 0 and hi 10, 5 gives 0.5, while 20 and -3 are cut to 1 and 0; NaN becomes 0.
    // Inverted, 0 gives (0 - 10) / (0 - 10) = 1.
    const std::vector<Case> cases{
        {{0, 5, 10, 20, -3}, 0, 10, {0, 0.5, 1, 1, 0}},
        {{kNaN, 5}, 0, 10, {0, 0.5}},
        {{4, 5, 6}, 5, 5, {0, 1, 1}},        // empty window: a step
        {{0, 5, 10}, 10, 0, {1, 0.5, 0}},    // inverted window
        {{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}, 0, 1, {0, 1}},
    };
    for (const auto& c : cases) {
        const ArrayPtr a = NdArray::fromVector<double>({static_cast<std::int64_t>(c.in.size())}, c.in);
        const ArrayPtr g = mat2gray(a, c.lo, c.hi);
        EXPECT_EQ(g->dtype(), DType::Float64);
        EXPECT_EQ(g->toVector<double>(), c.out);
    }
}

TEST(Mat2Gray, OwnRangeAndStridedInput) {
    const ArrayPtr a = NdArray::fromVector<std::uint16_t>({2, 3}, {10, 20, 30, 40, 50, 60});
    const ArrayPtr g = mat2gray(a->transpose({1, 0}));
    EXPECT_EQ(g->shape(), (Shape{3, 2}));
    // The transposed order is 10, 40, 20, 50, 30, 60 over a range of 50, so 40 gives 30 / 50 =
    // 0.6.
    EXPECT_EQ(g->toVector<double>(), (std::vector<double>{0, 0.6, 0.2, 0.8, 0.4, 1.0}));
    const ArrayPtr nan = NdArray::fromVector<float>({2}, {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(mat2gray(nan)->toVector<double>(), (std::vector<double>{0, 0}));
    // A constant array has the empty window 7..7, where a value on the limit gives 1.
    EXPECT_EQ(mat2gray(NdArray::full<std::uint8_t>({3}, 7))->toVector<double>(), (std::vector<double>{1, 1, 1}));
}

}  // namespace
