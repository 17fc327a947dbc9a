// The one-pass summary of a volume against plain loops over the same
// elements: every element type, strided views, non-finite values at lane
// edges and run ends, and volumes big enough to be shared over threads.

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qorvex;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What summarizeFinite must find, element by element.
FiniteSummary naiveSummary(const NdArray& v, int axis) {
    FiniteSummary s;
    s.profileSum.assign(static_cast<std::size_t>(v.dim(axis)), 0.0);
    s.profileCount.assign(static_cast<std::size_t>(v.dim(axis)), 0);
    // Starting lo at +inf and hi at -inf lets the first finite value replace both. If none turns
    // up, lo stays above hi, the test after the loops fails and the finite bounds keep their
    // initial state.
    double lo = kInf, hi = -kInf;
    for (std::int64_t i = 0; i < v.dim(0); ++i)
        for (std::int64_t j = 0; j < v.dim(1); ++j)
            for (std::int64_t k = 0; k < v.dim(2); ++k) {
                // Keeping the three counters in an array lets idx[axis] choose the profile slot at
                // run time, so one loop nest serves axes 0, 1 and 2.
                const std::int64_t idx[3] = {i, j, k};
                const double x = v.valueAt(idx);
                if (!std::isfinite(x)) {
                    // Skipped values are only counted. One infinity or NaN let through would spoil
                    // the sum of its whole profile slot.
                    ++s.nonFinite;
                    continue;
                }
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                s.profileSum[static_cast<std::size_t>(idx[axis])] += x;
                ++s.profileCount[static_cast<std::size_t>(idx[axis])];
            }
    if (lo <= hi) s.finite = {lo, hi, true};
    return s;
}

// The bounds are compared only where a finite value exists, because without one they carry no
// meaning. Counts must match exactly, while sums get a tolerance relative to their size, since
// adding in another order rounds differently.
void expectSame(const FiniteSummary& got, const FiniteSummary& want, const std::string& what) {
    EXPECT_EQ(got.nonFinite, want.nonFinite) << what;
    EXPECT_EQ(got.finite.found, want.finite.found) << what;
    if (want.finite.found) {
        EXPECT_EQ(got.finite.min, want.finite.min) << what;
        EXPECT_EQ(got.finite.max, want.finite.max) << what;
    }
    // A fatal failure returns from this helper but not from the calling test, so the sums are
    // compared only once the counts agree in length and content.
    ASSERT_EQ(got.profileCount, want.profileCount) << what;
    for (std::size_t i = 0; i < want.profileSum.size(); ++i)
        EXPECT_NEAR(got.profileSum[i], want.profileSum[i], 1e-9 * (1 + std::abs(want.profileSum[i]))) << what << " @" << i;
}

// The generator is seeded from the argument alone, so the same type, shape and seed give the same
// volume on each run.
template <class T> ArrayPtr noise(Shape shape, std::uint32_t seed) {
    ArrayBuilder b(dtypeOf<T>(), shape);
    std::mt19937 rng(seed);
    T* p = b.data<T>();
    for (std::int64_t i = 0; i < b.size(); ++i) {
        // Floating values are multiples of 1/8 from -1000 (remainder 0) to 1500 (remainder 20000),
        // which float holds exactly. Integers take the low bits of the random number, so narrow
        // types run over their whole range, negative values included.
        if constexpr (std::is_floating_point_v<T>) p[i] = static_cast<T>(static_cast<double>(rng() % 20001) / 8.0 - 1000.0);
        else p[i] = static_cast<T>(rng());
    }
    return std::move(b).finish();
}

// The volume with `value` written at the flat C-order positions `at`.
template <class T> ArrayPtr with(const ArrayPtr& v, const std::vector<std::int64_t>& at, double value) {
    // Writing into a copy leaves the source as it was. Calls can therefore be nested to plant
    // several kinds of value, and where positions coincide the outermost call wins.
    ArrayPtr c = v->copy();
    T* p = const_cast<T*>(c->origin<T>());
    for (auto i : at) p[i] = static_cast<T>(value);
    return c;
}

TEST(SummarizeFinite, MatchesPlainLoopsForEveryTypeAndLayout) {
    // 3 x 37 x 41 and 2 x 5 x 57: runs that end off the vector lanes (16
    // and 32 values wide); the larger one is shared out over threads.
    for (const Shape& shape : {Shape{3, 37, 41}, Shape{2, 5, 57}, Shape{9, 130, 260}}) {
        std::vector<ArrayPtr> volumes{noise<std::uint8_t>(shape, 1),  noise<std::int8_t>(shape, 2),
                                      noise<std::uint16_t>(shape, 3), noise<std::int16_t>(shape, 4),
                                      noise<std::int32_t>(shape, 5),  noise<std::uint32_t>(shape, 6),
                                      noise<float>(shape, 7),         noise<double>(shape, 8)};
        const std::int64_t last = shapeSize(shape) - 1;
        // These positions lie on both sides of 4 and 16, and 40 and 41 are the end of the first
        // 41-wide run and the start of the next. The smallest shape has 570 elements, so all of
        // them exist in each shape.
        const std::vector<std::int64_t> edges{0, 3, 4, 15, 16, 40, 41, last};
        volumes.push_back(with<float>(noise<float>(shape, 9), edges, kNaN));
        // The inner call plants +inf and the outer one -inf, so both signs have to be left out of
        // the bounds and sums.
        volumes.push_back(with<double>(with<double>(noise<double>(shape, 10), {1, 17, last}, kInf), {2, 33}, -kInf));
        volumes.push_back(with<float>(with<float>(noise<float>(shape, 11), {0, 5, 40}, kInf), {6, last}, kNaN));
        // Only the third shape passes this limit: 9 * 130 * 260 = 304200 against 262144. For it
        // the loop below keeps axis 1 and drops the sliced view, whose size differs from the
        // volume's.
        const bool large = shapeSize(shape) >= (1 << 18);
        // The four layouts are the volume as stored, its axes reversed, flipped rows with every
        // third column from column 1, and the last two axes swapped with the new last one running
        // backwards.
        for (const auto& v : volumes)
            for (const ArrayPtr& view : {v, v->transpose({2, 1, 0}), v->flip(1)->slice(2, 1, v->dim(2), 3),
                                         v->transpose({0, 2, 1})->flip(2)})
                for (int axis : {1, 0, 2}) {
                    // The large volume (shared out over threads) in one layout of each kind.
                    if (large && (axis != 1 || view->size() != v->size())) continue;
                    const std::string what = std::string(dtypeName(v->dtype())) + " " + view->shapeText().toStdString() +
                                              " axis " + std::to_string(axis);
                    const FiniteSummary want = naiveSummary(*view, axis);
                    expectSame(summarizeFinite(*view, axis), want, what);
                    // finiteRange takes no axis, so checking it once per view is enough.
                    if (axis != 1) continue;
                    const FiniteRange r = finiteRange(*view);
                    // The bounds can be compared without asking for found, because these volumes
                    // and their views all contain finite values.
                    EXPECT_EQ(r.nonFinite, want.nonFinite) << what;
                    EXPECT_EQ(r.finite.min, want.finite.min) << what;
                    EXPECT_EQ(r.finite.max, want.finite.max) << what;
                }
    }
}

TEST(SummarizeFinite, VolumesWithoutAFiniteValue) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::int64_t nonFinite;
    };
    const std::vector<Case> cases{
        {"all NaN", {kNaN, kNaN, kNaN, kNaN}, 4},
        {"infinities and NaN", {kInf, -kInf, kNaN, kInf}, 4},
    };
    for (const auto& c : cases)
        for (const DType d : {DType::Float32, DType::Float64}) {
            // With shape 1 x 2 x 2, axis 1 has two profile slots of two values each. NaN and the
            // infinities survive the conversion to Float32, so both types see the same case.
            const ArrayPtr v = NdArray::fromVector<double>({1, 2, 2}, c.values)->astype(d);
            const FiniteSummary s = summarizeFinite(*v, 1);
            EXPECT_FALSE(s.finite.found) << c.name;
            EXPECT_EQ(s.nonFinite, c.nonFinite) << c.name;
            EXPECT_EQ(s.profileCount, (std::vector<std::int64_t>{0, 0})) << c.name;
            // A slot with a count of 0 has no mean, and NaN marks it as missing where a 0 would
            // look like a measured value.
            const auto mean = s.profileMean();
            EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(mean[1])) << c.name;
            EXPECT_FALSE(finiteRange(*v).finite.found) << c.name;
        }
}

// The parts a reader hands over: pages along axis 0 (TIFF stacks), and
// blocks of axis 2 cut to ranges of the profile axis, in the file's order
// (v7.3 MAT volumes). Integer sums stay exact; float sums agree to rounding.
TEST(SummarizeFinite, PartsMergeIntoTheSummaryOfTheWhole) {
    const Shape shape{5, 33, 45};
    // One page is 33 * 45 = 1485 elements in C order, so positions 0 to 1484 are exactly the first
    // page. Position page + 3 then falls in the second page and 2 * page + 7 in the third.
    const std::int64_t page = 33 * 45, last = shapeSize(shape) - 1;
    std::vector<std::int64_t> firstPage(static_cast<std::size_t>(page));
    for (std::int64_t i = 0; i < page; ++i) firstPage[static_cast<std::size_t>(i)] = i;
    const std::vector<ArrayPtr> volumes{
        noise<std::uint8_t>(shape, 21), noise<std::uint16_t>(shape, 22), noise<std::int16_t>(shape, 23),
        // A page without a finite value among pages with NaN and infinities.
        with<float>(with<float>(with<float>(noise<float>(shape, 24), firstPage, kNaN), {page + 3, last}, kNaN), {2 * page + 7}, -kInf),
        noise<double>(shape, 25)};
    for (const auto& v : volumes) {
        const FiniteSummary whole = summarizeFinite(*v, 1);
        // (part, its first profile index)
        std::vector<std::vector<std::pair<ArrayPtr, std::int64_t>>> cuts(2);
        // A page spans the whole profile axis, so its first profile index is 0.
        for (std::int64_t i = 0; i < v->dim(0); ++i) cuts[0].push_back({v->slice(0, i, i + 1), 0});
        // Three column ranges by three row ranges give nine blocks. The transpose swaps axes 0 and
        // 2 and leaves the profile on axis 1, where the merge expects it. A block of rows 20 to 31
        // has 12 profile entries, and passing 20 puts them at 20 to 31 of the merged profile.
        for (const auto& [first, end] : {std::pair{0, 1}, {1, 17}, {17, 45}})
            for (const auto& [row, rowEnd] : {std::pair{0, 20}, {20, 32}, {32, 33}})
                cuts[1].push_back({v->slice(2, first, end)->slice(1, row, rowEnd)->transpose({2, 1, 0}), row});
        for (const auto& parts : cuts) {
            // Only the axis is given here. The profile length of 33 has to come out of the parts
            // and their offsets.
            PartsSummary merged(1);
            for (const auto& [part, first] : parts) merged.add(*part, first);
            const FiniteSummary& got = merged.summary();
            const std::string what = std::string(dtypeName(v->dtype())) + " in " + std::to_string(parts.size()) + " parts";
            // The cuts cover the volume once without overlap, so a lost or doubly counted part
            // shows up in this total.
            EXPECT_EQ(got.elements(), v->size()) << what;
            expectSame(got, whole, what);
            // A slot adds 5 * 45 = 225 values, at most 225 * 65535 = 14745375 for uint16. Doubles
            // hold such integers exactly, so the order of the parts cannot change the sum.
            if (!isFloating(v->dtype())) {
                EXPECT_EQ(got.profileSum, whole.profileSum) << what;
            }
        }
    }
}

TEST(NanMinMax, ParallelAndStridedMatchPlainLoops) {
    const ArrayPtr f = with<float>(with<float>(noise<float>({20, 128, 200}, 3), {0, 77, 511999}, kNaN), {1000}, kInf);
    for (const ArrayPtr& view : {f, f->transpose({1, 0, 2}), f->flip(2)->slice(0, 2, 20, 3)}) {
        // The plain loops leave infinities out while nanMinMax counts them, so this reference
        // gives the minimum but not always the maximum.
        const auto s = naiveSummary(*view, 0);
        const MinMax m = nanMinMax(*view);
        EXPECT_TRUE(m.found);
        EXPECT_EQ(m.min, s.finite.min);
        // The +inf at position 1000 sits in page 0. The sliced view takes pages 2, 5, 8, 11, 14
        // and 17 and misses it, so only there is the largest finite value the maximum.
        EXPECT_EQ(m.max, view == f || view->size() == f->size() ? kInf : s.finite.max);
    }
}

}  // namespace
