/*
 * Checks the path from raw volume values to display bytes. contrastWindow picks the value range to
 * show, from a stored range or from the data; grayByte maps one value through such a window to
 * 0..255; grayVolume does the same for whole arrays. The tables pin down the first two, and
 * grayByte then serves as the reference for grayVolume.
 */
#include "qorvex/core/errors.h"
#include "qorvex/render/display_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace qorvex;
using namespace qorvex::render;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values lie along the last axis of a 1 x 1 x n volume and are converted from double to the
// wanted element type.
ArrayPtr volumeOf(DType dtype, const std::vector<double>& values) {
    const auto n = static_cast<std::int64_t>(values.size());
    return NdArray::fromVector<double>({1, 1, n}, values)->astype(dtype);
}

// fLow and fHigh are fractions of the range that was chosen: a range of 10..20 with 0.5 and 1
// gives the window 15..20.
struct WindowCase {
    const char* name;
    DType dtype;
    std::vector<double> values;
    std::vector<double> stored;  // empty: none
    double fLow, fHigh;
    Window expected;
};

class ContrastWindowTable : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ContrastWindowTable, GivesTheWindow) {
    const WindowCase& c = GetParam();
    // An empty list of values means a volume with no frames, not one with default contents.
    const ArrayPtr v = c.values.empty() ? NdArray::zeros(c.dtype, {0, 4, 4}) : volumeOf(c.dtype, c.values);
    const Window w = contrastWindow(*v, c.stored, c.fLow, c.fHigh);
    EXPECT_DOUBLE_EQ(w.low, c.expected.low);
    EXPECT_DOUBLE_EQ(w.high, c.expected.high);
}

// A stored range counts only with exactly two finite, ascending entries; otherwise the data's
// range is used, NaN left out: {NaN, 2, 6, NaN} at 0.25 and 0.75 gives 3..5. Constant integers
// fall back to 0 up to the type's maximum, constant floats to low..low + 1. An infinite maximum is
// handled like a constant float (3..4), and an infinite minimum gives 0..1. Fractions in reverse
// order are kept, 80..20, which inverts the display.
INSTANTIATE_TEST_SUITE_P(
    Windows, ContrastWindowTable,
    ::testing::Values(
        // integer volume: a stored range ending at 1.5 or below is not trusted
        WindowCase{"u16_stored_01_rejected", DType::UInt16, {12, 3000, 40}, {0, 1}, 0, 1, {12, 3000}},
        WindowCase{"f32_stored_01_accepted", DType::Float32, {0.1, 0.5}, {0, 1}, 0.2, 0.9, {0.2, 0.9}},
        WindowCase{"u8_stored_fractions", DType::UInt8, {3, 4}, {0, 255}, 0.1, 0.5, {25.5, 127.5}},
        WindowCase{"stored_empty_range", DType::UInt16, {10, 20}, {5, 5}, 0, 1, {10, 20}},
        WindowCase{"stored_nan", DType::UInt16, {10, 20}, {kNaN, 10}, 0, 1, {10, 20}},
        WindowCase{"stored_inf", DType::Float32, {10, 20}, {0, kInf}, 0, 1, {10, 20}},
        WindowCase{"stored_descending", DType::UInt16, {10, 20}, {10, 5}, 0, 1, {10, 20}},
        WindowCase{"stored_three_entries", DType::UInt16, {10, 20}, {0, 100, 200}, 0, 1, {10, 20}},
        WindowCase{"stored_none", DType::UInt16, {10, 20}, {}, 0.5, 1, {15, 20}},
        WindowCase{"empty_volume_ignores_fractions", DType::UInt16, {}, {}, 0.3, 0.6, {0, 1}},
        WindowCase{"constant_u8_type_range", DType::UInt8, {7, 7, 7}, {}, 0, 1, {0, 255}},
        WindowCase{"zero_u16_stored_01", DType::UInt16, {0, 0}, {0, 1}, 0, 1, {0, 65535}},
        WindowCase{"constant_i16_type_range", DType::Int16, {-4, -4}, {}, 0, 1, {0, 32767}},
        WindowCase{"constant_float", DType::Float64, {7, 7}, {}, 0, 1, {7, 8}},
        WindowCase{"all_nan_float", DType::Float32, {kNaN, kNaN}, {}, 0, 1, {0, 1}},
        WindowCase{"nan_skipped", DType::Float32, {kNaN, 2, 6, kNaN}, {}, 0.25, 0.75, {3, 5}},
        WindowCase{"infinite_max", DType::Float64, {3, kInf, 5}, {}, 0, 1, {3, 4}},
        WindowCase{"infinite_min", DType::Float64, {-kInf, 5}, {}, 0, 1, {0, 1}},
        WindowCase{"bool_is_not_integer", DType::Bool, {1, 1}, {}, 0, 1, {1, 2}},
        WindowCase{"inverted_fractions_kept", DType::UInt8, {0, 100}, {}, 0.8, 0.2, {80, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ByteCase {
    const char* name;
    double value;
    Window window;
    int expected;
};

class GrayByteTable : public ::testing::TestWithParam<ByteCase> {};

TEST_P(GrayByteTable, ScalesClipsAndTruncates) {
    const ByteCase& c = GetParam();
    EXPECT_EQ(grayByte(c.value, c.window), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, GrayByteTable,
    ::testing::Values(ByteCase{"at_low", 100, {100, 200}, 0}, ByteCase{"below_low", -5, {100, 200}, 0},
                      ByteCase{"half_truncates", 150, {100, 200}, 127}, ByteCase{"at_high", 200, {100, 200}, 255},
                      ByteCase{"above_high", 1e9, {100, 200}, 255}, ByteCase{"just_below_high", 199.99, {100, 200}, 254},
                      ByteCase{"nan", kNaN, {100, 200}, 0}, ByteCase{"plus_inf", kInf, {100, 200}, 255},
                      ByteCase{"minus_inf", -kInf, {100, 200}, 0},
                      ByteCase{"empty_window_below", 4.9, {5, 5}, 0}, ByteCase{"empty_window_at", 5, {5, 5}, 255},
                      ByteCase{"empty_window_above", 6, {5, 5}, 255}, ByteCase{"empty_window_nan", kNaN, {5, 5}, 0},
                      ByteCase{"inverted_low_end", 200, {200, 100}, 0}, ByteCase{"inverted_high_end", 100, {200, 100}, 255},
                      ByteCase{"inverted_middle", 125, {200, 100}, 191}, ByteCase{"inverted_outside", 50, {200, 100}, 255},
                      ByteCase{"overflowing_window_span", 1.0, {-1e308, 1e308}, 0},
                      ByteCase{"infinite_window", 5.0, {-kInf, kInf}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every element type goes through the same rule, table or not.
TEST(GrayVolume, EveryElementTypeMatchesTheScalarRule) {
    const std::vector<double> values{0, 1, 7, 99, 100, 101, 150, 199, 200, 255, 3000};
    // An ordinary, an inverted and an empty window, and one whose bounds are fractions that
    // integer elements can never equal.
    const Window windows[] = {{100, 200}, {200, 100}, {150, 150}, {-0.5, 300.25}};
    for (DType d : {DType::UInt8, DType::Int8, DType::UInt16, DType::Int16, DType::Int32, DType::UInt32, DType::Int64,
                    DType::Float32, DType::Float64}) {
        // Values are capped at the type's maximum so that the conversion keeps them. The largest
        // value is 3000, so 1e9 leaves the list unchanged for the wider types.
        const double top = d == DType::Int8 ? 127 : d == DType::UInt8 ? 255 : 1e9;
        std::vector<double> inRange;
        for (double x : values) inRange.push_back(std::min(x, top));
        const ArrayPtr v = volumeOf(d, inRange);
        for (const Window& w : windows) {
            const ArrayPtr bytes = grayVolume(*v, w);
            ASSERT_EQ(bytes->dtype(), DType::UInt8);
            ASSERT_EQ(bytes->shape(), v->shape());
            // The expected byte is computed from the element as stored, read back through valueAt,
            // and not from the input list.
            for (std::int64_t i = 0; i < v->dim(2); ++i)
                EXPECT_EQ(bytes->at<std::uint8_t>({0, 0, i}), grayByte(v->valueAt(std::vector<std::int64_t>{0, 0, i}), w))
                    << dtypeName(d) << " window " << w.low << ".." << w.high << " element " << i;
        }
    }
}

// Converting NaN or an infinity to an integer type is undefined in C++, so these values have to be
// settled beforehand: NaN to 0, the infinities to the ends.
TEST(GrayVolume, FloatNanAndInfinitiesNeverReachTheCast) {
    const ArrayPtr v = volumeOf(DType::Float32, {kNaN, kInf, -kInf, 0.5});
    const ArrayPtr bytes = grayVolume(*v, {0, 1});
    EXPECT_EQ(bytes->toVector<int>(), (std::vector<int>{0, 255, 0, 127}));
}

TEST(GrayVolume, KeepsTheLogicalOrderOfViews) {
    // A transposed, flipped view converts in its own index order.
    std::vector<float> values(2 * 3 * 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i * 10);
    const ArrayPtr base = NdArray::fromVector<float>({2, 3, 4}, values);
    // Element {a, r, f} of the view is {f, 2 - r, a} of the base. Memory order and index order
    // differ, so converting the buffer from front to back would fail the loop below.
    const ArrayPtr view = base->transpose({2, 1, 0})->flip(1);
    const ArrayPtr bytes = grayVolume(*view, {0, 230});
    ASSERT_EQ(bytes->shape(), (Shape{4, 3, 2}));
    for (std::int64_t a = 0; a < 4; ++a)
        for (std::int64_t r = 0; r < 3; ++r)
            for (std::int64_t f = 0; f < 2; ++f)
                EXPECT_EQ(bytes->at<std::uint8_t>({a, r, f}), grayByte(view->at<float>({a, r, f}), {0, 230}));
}

TEST(GrayVolume, EmptyAndZeroDimensionalArrays) {
    EXPECT_EQ(grayVolume(*NdArray::zeros(DType::UInt16, {0, 5, 5}), {0, 1})->shape(), (Shape{0, 5, 5}));
    // Without dimensions there is still one element, and 0.5 in 0..1 gives 127.
    const ArrayPtr scalar = NdArray::fromVector<double>({}, {0.5});
    EXPECT_EQ(grayVolume(*scalar, {0, 1})->toVector<int>(), (std::vector<int>{127}));
}

TEST(GrayBytes2d, RefusesOtherRanks) {
    std::uint8_t out[4];
    // The four elements would fit the buffer; it is the third dimension that is refused.
    EXPECT_THROW(grayBytes2d(*NdArray::zeros(DType::UInt8, {2, 2, 1}), {0, 1}, out, 2), ValueError);
}

}  // namespace
