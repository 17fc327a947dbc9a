/*
 * Checks the array type that the volumes are held in: views, copies, zero buffers, conversion,
 * refusals and names, then the scans for extremes and non-finite values. Transposing, flipping and
 * slicing give new views on one buffer by changing offset and strides, and data is copied only for
 * a contiguous layout, another type or an explicit copy. Most inputs are small enough to follow by
 * hand, with element values that reveal their position. The large ones exist to reach other ways
 * of allocating and scanning.
 */
#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/ndarray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace qorvex;

namespace {
// An element's value is its own flat C-order index, so a value read through a view tells which
// source element the view reached.
ArrayPtr iota3(std::int64_t f, std::int64_t r, std::int64_t a) {
    std::vector<float> v(static_cast<std::size_t>(f * r * a));
    std::iota(v.begin(), v.end(), 0.0f);
    return NdArray::fromVector<float>({f, r, a}, v);
}
}  // namespace

TEST(NdArray, ViewsShareTheBufferAndIndexLikeNumpy) {
    auto a = iota3(2, 3, 4);  // a[f, r, c] = f*12 + r*4 + c
    // New axis i is old axis order[i], so index {3, 1, 2} means column 3, frame 1, row 2, which is
    // 12 + 8 + 3 = 23.
    auto t = a->transpose({2, 0, 1});
    EXPECT_EQ(t->shape(), (Shape{4, 2, 3}));
    EXPECT_EQ(t->buffer(), a->buffer());
    EXPECT_EQ(t->at<float>({3, 1, 2}), 1 * 12 + 2 * 4 + 3);

    auto lr = a->flip(2);
    EXPECT_EQ(lr->at<float>({0, 0, 0}), 3);
    EXPECT_EQ(lr->flip(2)->at<float>({1, 2, 3}), a->at<float>({1, 2, 3}));
    // Axis 1 of the transposed view is the frame axis. Flipping it puts frame 1 first, whose first
    // element is 12.
    auto ud = t->flip(1);
    EXPECT_EQ(ud->at<float>({0, 0, 0}), 12);

    // Rows 1 and 2 and columns 0 and 2 remain. Index {1, 1, 1} is frame 1, row 2, column 2, so
    // steps and offsets of successive slices have to add up.
    auto s = a->slice(1, 1, 3)->slice(2, 0, 4, 2);
    EXPECT_EQ(s->shape(), (Shape{2, 2, 2}));
    EXPECT_EQ(s->at<float>({1, 1, 1}), 12 + 8 + 2);
    // A start of -1 counts from the end and means frame 1, and the stop of 100 is cut to 2,
    // leaving one frame. A start past the stop gives an empty view and no error.
    EXPECT_EQ(a->slice(0, -1, 100)->shape(), (Shape{1, 3, 4}));
    EXPECT_EQ(a->slice(0, 2, 1)->size(), 0);

    // Unlike a slice of length one, take removes the axis.
    auto frame = a->take(0, 1);
    EXPECT_EQ(frame->shape(), (Shape{3, 4}));
    EXPECT_EQ(frame->at<float>({2, 3}), 23);
}

TEST(NdArray, ContiguousCopiesOnlyWhenNeeded) {
    auto a = iota3(2, 3, 4);
    EXPECT_TRUE(a->isContiguous());
    // An array already in order is returned as the same object, without a copy.
    EXPECT_EQ(a->contiguous(), a);
    auto f = a->flip(1)->transpose({0, 2, 1});
    EXPECT_FALSE(f->isContiguous());
    auto c = f->contiguous();
    EXPECT_TRUE(c->isContiguous());
    EXPECT_NE(c->buffer(), a->buffer());
    EXPECT_EQ(c->toVector<float>(), f->toVector<float>());
    EXPECT_EQ(c->at<float>({1, 3, 0}), f->at<float>({1, 3, 0}));
    // A copy has equal contents but its own serial and buffer, so the serial tells arrays apart
    // and says nothing about equal values.
    EXPECT_NE(a->copy()->serial(), a->serial());
    EXPECT_NE(a->copy()->buffer(), a->buffer());
}

TEST(NdArray, ZerosAreKnownWithoutReadingUntilWritten) {
    // Below, at and above the sizes where zero buffers change how they are
    // allocated (heap, own mapping, mapping in huge pages).
    for (const std::int64_t n : {std::int64_t{7}, std::int64_t{300'000}, std::int64_t{5'000'000}}) {
        const ArrayPtr z = NdArray::zeros(DType::Float32, {n});
        EXPECT_TRUE(z->knownZeros()) << n;
        // A view of a zero buffer is known to be zero as well, even with a step.
        EXPECT_TRUE(z->slice(0, 1, n, 2)->knownZeros()) << n;
        const auto values = z->toVector<float>();
        EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), n);

        ArrayBuilder written(DType::Float32, {n});
        // Writing only the last element must end the known-zero state for the whole array, while
        // the untouched elements still read as zero.
        written.data<float>()[n - 1] = 1.0f;
        const ArrayPtr w = std::move(written).finish();
        EXPECT_FALSE(w->knownZeros()) << n;
        EXPECT_EQ(w->at<float>({n - 1}), 1.0f);
        EXPECT_EQ(w->at<float>({0}), 0.0f);
    }
    // The single element here is 0, yet the answer is false: the flag tells how a buffer came
    // about and does not come from looking at its values.
    EXPECT_FALSE(iota3(1, 1, 1)->copy()->knownZeros());

    // A large buffer for a writer that fills it (its pages placed up front).
    const std::int64_t n = 6'000'001;
    // An uninitialized buffer has no defined contents, so all n elements are written before
    // anything reads them.
    ArrayBuilder filled(DType::Int32, {n}, Buffer::Uninitialized{});
    std::iota(filled.data<std::int32_t>(), filled.data<std::int32_t>() + n, 0);
    const ArrayPtr f = std::move(filled).finish();
    EXPECT_FALSE(f->knownZeros());
    EXPECT_EQ(f->at<std::int32_t>({n - 1}), n - 1);
    EXPECT_EQ(nanMinMax(*f).max, static_cast<double>(n - 1));
}

TEST(NdArray, AstypeConvertsEachElement) {
    auto a = NdArray::fromVector<double>({2, 2}, {1.5, -2.0, 300.0, 4.0});
    // The transpose changes the reading order to 1.5, 300, -2, 4, and the conversion must follow
    // the view and not the buffer. The fraction of 1.5 is cut off, giving 1.
    auto u = a->transpose({1, 0})->astype(DType::Int16);
    EXPECT_EQ(u->dtype(), DType::Int16);
    EXPECT_EQ(u->toVector<int>(), (std::vector<int>{1, 300, -2, 4}));
}

TEST(NdArray, RefusesBadViewsAndShapes) {
    auto a = iota3(2, 3, 4);
    EXPECT_THROW(a->transpose({0, 0, 1}), ValueError);
    EXPECT_THROW(a->flip(3), ValueError);
    EXPECT_THROW(a->take(1, 3), ValueError);
    EXPECT_THROW(a->reshape({5, 5}), ValueError);
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {-1, 2}), ValueError);
    // The product is 2^80 elements, which wraps to 0 in 64 bits. The size has to be checked before
    // multiplying, or the request would look tiny.
    EXPECT_THROW(NdArray::zeros(DType::Float64, {std::int64_t{1} << 40, std::int64_t{1} << 40}), ValueError);
    // Sixteen bytes hold four floats. Five do not fit, and a stride of -1 from offset 0 would step
    // in front of the buffer. From offset 3 the same stride visits 3, 2, 1, 0 and stays inside.
    auto buf = std::make_shared<Buffer>(16);
    EXPECT_THROW(NdArray::fromBuffer(DType::Float32, {5}, {1}, 0, buf), ValueError);
    EXPECT_THROW(NdArray::fromBuffer(DType::Float32, {2}, {-1}, 0, buf), ValueError);
    EXPECT_NO_THROW(NdArray::fromBuffer(DType::Float32, {4}, {-1}, 3, buf));
}

TEST(NdArray, DtypeNamesAndShapeTexts) {
    const std::vector<std::pair<DType, const char*>> names{
        {DType::Bool, "bool"},     {DType::Int8, "int8"},       {DType::UInt8, "uint8"},
        {DType::Int16, "int16"},   {DType::UInt16, "uint16"},   {DType::Int32, "int32"},
        {DType::UInt32, "uint32"}, {DType::Int64, "int64"},     {DType::UInt64, "uint64"},
        {DType::Float32, "float32"}, {DType::Float64, "float64"}};
    for (const auto& [d, n] : names) {
        EXPECT_STREQ(dtypeName(d), n);
        EXPECT_EQ(dtypeFromName(n), d);
    }
    EXPECT_FALSE(dtypeFromName("float16").has_value());
    EXPECT_EQ(NdArray::zeros(DType::UInt8, {128, 1024, 512})->shapeText(), "(128, 1024, 512)");
    // A single axis keeps a trailing comma, as a Python tuple does.
    EXPECT_EQ(shapeText({7}), "(7,)");
    EXPECT_EQ(shapeText({}), "()");
}

TEST(NanMinMax, SkipsNanAcrossTypesAndLayouts) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        ArrayPtr array;
        bool found;
        double min, max;
    };
    // Infinities count as extremes here and only NaN is skipped. The strided view keeps columns 1
    // and 3 of a 3 x 4 x 5 array, so its minimum is 1 and its maximum 2 * 20 + 3 * 5 + 3 = 58.
    const std::vector<Case> cases{
        {"uint16", NdArray::fromVector<std::uint16_t>({2, 2}, {7, 65535, 0, 3}), true, 0, 65535},
        {"leading nan", NdArray::fromVector<double>({4}, {nan, nan, 2.5, -1}), true, -1, 2.5},
        {"all nan", NdArray::fromVector<float>({2}, {NAN, NAN}), false, 0, 0},
        {"empty", NdArray::zeros(DType::Float32, {0, 3}), false, 0, 0},
        {"infinities count", NdArray::fromVector<double>({3}, {nan, inf, -inf}), true, -inf, inf},
        {"int8 negative", NdArray::fromVector<std::int8_t>({3}, {-128, 5, 127}), true, -128, 127},
        {"strided view", iota3(3, 4, 5)->flip(1)->slice(2, 1, 5, 2), true, 1, 58},
    };
    for (const auto& c : cases) {
        const auto r = nanMinMax(*c.array);
        EXPECT_EQ(r.found, c.found) << c.name;
        // Without a found value the bounds mean nothing, so the zeros in the table are
        // placeholders.
        if (c.found) {
            EXPECT_EQ(r.min, c.min) << c.name;
            EXPECT_EQ(r.max, c.max) << c.name;
        }
    }
}

// Long runs are scanned in vectors of several lanes: the bounds must come
// out the same wherever the extremes and NaNs lie (first element, lane
// edges, the ragged tail past the last whole vector).
TEST(NanMinMax, LongRunsWhereverTheExtremesLie) {
    // This is 9 * 262144 + 13 = 2359309 elements. The extra 13 leave a tail behind whole vectors
    // of 4, 8 or 16 lanes.
    constexpr std::int64_t n = (std::int64_t{9} << 20) / 4 + 13;
    // The low and high positions never coincide, so neither extreme overwrites the other.
    for (std::int64_t lowAt : {std::int64_t{0}, std::int64_t{262144}, n - 1})
        for (std::int64_t highAt : {std::int64_t{1}, std::int64_t{262143}, n - 2}) {
            std::vector<float> f(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) f[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000);
            for (std::int64_t i = 0; i < n; i += 4099) f[static_cast<std::size_t>(i)] = NAN;
            f[0] = NAN;
            // The extremes go in after the NaNs because position 0 holds one and may also be the
            // low position. The other values are 0 to 999, so -5 and 2000 are the only right
            // answers.
            f[static_cast<std::size_t>(lowAt)] = -5.0f;
            f[static_cast<std::size_t>(highAt)] = 2000.0f;
            const auto r = nanMinMax(*NdArray::fromVector<float>({n}, f));
            EXPECT_TRUE(r.found);
            EXPECT_EQ(r.min, -5.0) << lowAt << " " << highAt;
            EXPECT_EQ(r.max, 2000.0) << lowAt << " " << highAt;

            std::vector<std::uint16_t> u(static_cast<std::size_t>(n), 300);
            u[static_cast<std::size_t>(lowAt)] = 1;
            // 65535 has its top bit set, so a comparison that took the lanes as signed would see
            // -1 and miss the maximum.
            u[static_cast<std::size_t>(highAt)] = 65535;
            const auto ru = nanMinMax(*NdArray::fromVector<std::uint16_t>({n}, u));
            EXPECT_EQ(ru.min, 1.0);
            EXPECT_EQ(ru.max, 65535.0);
        }
    std::vector<double> allNan(static_cast<std::size_t>(n / 2), std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nanMinMax(*NdArray::fromVector<double>({n / 2}, allNan)).found);
}

TEST(NonFinite, DetectsAndReplacesInACopy) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const auto clean = NdArray::fromVector<float>({2, 2}, {1, 2, 3, 4});
    const auto dirty = NdArray::fromVector<double>({2, 3}, {1, nan, 3, INFINITY, -INFINITY, 6})->flip(1);
    EXPECT_FALSE(hasNonFinite(*clean));
    EXPECT_FALSE(hasNonFinite(*NdArray::full<std::uint8_t>({3}, 255)));
    EXPECT_TRUE(hasNonFinite(*dirty));
    // The arguments replace NaN, +inf and -inf in that order. The flipped rows read 3, NaN, 1 and
    // 6, -inf, +inf, which become 3, 0, 1 and 6, -100, 100 in view order.
    const auto fixed = replaceNonFinite(*dirty, 0.0, 100.0, -100.0);
    EXPECT_EQ(fixed->toVector<double>(), (std::vector<double>{3, 0, 1, 6, -100, 100}));
    EXPECT_TRUE(std::isnan(dirty->at<double>({0, 1})));  // the source is untouched
}
