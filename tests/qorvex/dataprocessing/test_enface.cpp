// En-face kernels against direct references computed here on small arrays:
// slab row maps, slab projections (with the memory of SlabProjector), depth
// maps and the square nearest stretch.

#include "volumes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/enface.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qorvex;
using namespace qorvex::enface;
using dptest::at;
using dptest::curveOf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ArrayPtr constCurve(std::int64_t F, std::int64_t A, double v) {
    return curveOf(F, A, [v](std::int64_t, std::int64_t) { return v; });
}

// The projection by definition: rows from min to max of the two clipped
// maps, both included.
std::vector<double> referenceProjection(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom,
                                        Projection kind) {
    // The rows come from the maps as they are given; the slab rules of slabRowMaps are not applied
    // here. This lets the same reference serve finished row maps and raw curves.
    const std::int64_t F = volume->dim(0), R = volume->dim(1), A = volume->dim(2);
    std::vector<double> out;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            auto row = [&](const ArrayPtr& m) {
                const double v = at(m, f, a);
                // Non-finite rows become 0 before the clamp, because a NaN would pass through it
                // and its cast to an integer is undefined. The cast cuts fractions down, so 6.99
                // reads row 6.
                return static_cast<std::int64_t>(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, double(R - 1)));
            };
            // The maps may arrive in either order, so the range is sorted for each pixel.
            const std::int64_t r0 = std::min(row(top), row(bottom)), r1 = std::max(row(top), row(bottom));
            double sum = 0, best = -kInf;
            for (std::int64_t r = r0; r <= r1; ++r) {
                const double v = at(volume, f, r, a);
                // A NaN voxel enters the sum and turns the mean into NaN, while the maximum leaves
                // it out.
                sum += v;
                if (!std::isnan(v)) best = std::max(best, v);
            }
            // Both end rows belong to the slab, so equal rows still average one voxel instead of
            // dividing by 0.
            out.push_back(kind == Projection::Mean ? sum / double(r1 - r0 + 1) : best);
        }
    return out;
}

void expectProjection(const ArrayPtr& got, const std::vector<double>& want, const std::string& label) {
    ASSERT_EQ(got->dtype(), DType::Float32) << label;
    const auto g = got->toVector<double>();
    ASSERT_EQ(g.size(), want.size()) << label;
    // The tolerance is relative, 0.5 for a value of 500, but never below 0.001, so that values
    // near 0 are not held to an impossible match.
    for (std::size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR(g[i], want[i], 1e-3 * std::max(1.0, std::abs(want[i]))) << label << " at " << i;
}

template <class T> ArrayPtr volumeOf(std::int64_t F, std::int64_t R, std::int64_t A, unsigned seed) {
    return dptest::randomVolume<T>(F, R, A, seed);
}

}  // namespace

TEST(EnfaceRowMaps, FollowTheSlabRules) {
    const std::int64_t F = 2, A = 3, R = 10;
    // The wanted rows are listed frame by frame: the first three numbers belong to frame 0, the
    // last three to frame 1.
    struct Case {
        const char* name;
        ArrayPtr top, bottom, offsets;
        std::int64_t rows;
        std::vector<std::int32_t> wantTop, wantBottom;
    };
    const ArrayPtr rising = curveOf(F, A, [](auto f, auto a) { return 2.0 + f + a; });  // 2 3 4 / 3 4 5
    // Two rules run through the table. A top above the bottom moves one row up, so 2 against 7
    // gives 1 and 7. A top on or below the bottom takes the bottom's row and the bottom moves one
    // row down, so 8 against 3 gives 3 and 4. Both maps stay within 0 and rows - 1, which is why
    // the last row gives 9 and 9 and a single row gives 0 and 0.
    const std::vector<Case> cases{
        {"all zero: row 0 to row 1", constCurve(F, A, 0), constCurve(F, A, 0), constCurve(F, A, 4), R,
         {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
        {"ordinary: top one row up, bottom kept", rising, constCurve(F, A, 7), nullptr, R,
         {1, 2, 3, 2, 3, 4}, {7, 7, 7, 7, 7, 7}},
        {"touching: top on bottom's row, bottom one below", constCurve(F, A, 5), constCurve(F, A, 5), nullptr, R,
         {5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6}},
        {"crossing: the same as touching", constCurve(F, A, 8), constCurve(F, A, 3), nullptr, R,
         {3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4}},
        {"meeting on the last row: both last", constCurve(F, A, 50), constCurve(F, A, 40), nullptr, R,
         {9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}},
        {"fractional rows are cut down", constCurve(F, A, 2.9), constCurve(F, A, 6.99), nullptr, R,
         {1, 1, 1, 1, 1, 1}, {6, 6, 6, 6, 6, 6}},
        {"offsets added to both when the bottom is above 1", constCurve(F, A, 0), constCurve(F, A, 4),
         constCurve(F, A, 2), R, {1, 1, 1, 1, 1, 1}, {6, 6, 6, 6, 6, 6}},
        {"no offsets when neither side is above 1", constCurve(F, A, 0), constCurve(F, A, 1), constCurve(F, A, 3),
         R, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
        {"negative rows clip to 0", constCurve(F, A, -5), constCurve(F, A, 4), nullptr, R,
         {0, 0, 0, 0, 0, 0}, {4, 4, 4, 4, 4, 4}},
        {"non-finite rows count as 0",
         curveOf(F, A, [](auto f, auto a) { return a == 0 ? kNaN : a == 1 ? kInf : 3.0 + f; }), constCurve(F, A, 6),
         nullptr, R, {0, 0, 2, 0, 0, 3}, {6, 6, 6, 6, 6, 6}},
        {"one row only", constCurve(F, A, 3), constCurve(F, A, 5), nullptr, 1, {0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // One curve per side with weight 1 keeps blending out of these cases.
        const RowMaps maps = slabRowMaps({{c.top, 1.0}}, {{c.bottom, 1.0}}, c.rows, c.offsets);
        ASSERT_EQ(maps.top->dtype(), DType::Int32) << c.name;
        // Both maps have to be dense int32 arrays, whatever the layout and type of the curves.
        EXPECT_TRUE(maps.top->isContiguous() && maps.bottom->isContiguous()) << c.name;
        EXPECT_EQ(maps.top->shape(), (Shape{F, A})) << c.name;
        EXPECT_EQ(maps.top->toVector<std::int32_t>(), c.wantTop) << c.name;
        EXPECT_EQ(maps.bottom->toVector<std::int32_t>(), c.wantBottom) << c.name;
    }
}

TEST(EnfaceRowMaps, BlendsWeightedCurvesAndRefusesWhatDoesNotFit) {
    const ArrayPtr a = constCurve(1, 2, 10), b = constCurve(1, 2, 20);
    // The bottom is the weighted sum of two curves, cut down to a whole row only after the sum.
    // The top, 10, lies above it and moves up to 9.
    const RowMaps maps = slabRowMaps({{a, 1.0}}, {{a, 0.33}, {b, 0.67}}, 100, nullptr);
    EXPECT_EQ(maps.bottom->toVector<std::int32_t>(), (std::vector<std::int32_t>{16, 16}));  // 3.3 + 13.4 = 16.7
    EXPECT_EQ(maps.top->toVector<std::int32_t>(), (std::vector<std::int32_t>{9, 9}));
    // Each call breaks one condition: a side without curves, sides on different grids, a depth of
    // 0 rows, offsets on another grid, and a null curve.
    EXPECT_THROW(slabRowMaps({}, {{a, 1.0}}, 10, nullptr), ValueError);
    EXPECT_THROW(slabRowMaps({{a, 1.0}}, {{constCurve(2, 2, 3), 1.0}}, 10, nullptr), ValueError);
    EXPECT_THROW(slabRowMaps({{a, 1.0}}, {{b, 1.0}}, 0, nullptr), ValueError);
    EXPECT_THROW(slabRowMaps({{a, 1.0}}, {{b, 1.0}}, 10, constCurve(3, 3, 1)), ValueError);
    EXPECT_THROW(slabRowMaps({{nullptr, 1.0}}, {{b, 1.0}}, 10, nullptr), ValueError);
}

TEST(EnfaceProjection, MatchesTheDirectReference) {
    // A fixed seed keeps the boundaries the same from run to run.
    std::mt19937 rng(7);
    // The range overshoots the 37 rows at both ends, so some boundaries have to be clipped to row
    // 0 and others to row 36.
    std::uniform_real_distribution<double> row(-3.0, 40.0);
    const std::int64_t F = 5, R = 37, A = 300;  // more A-scans than one tile
    const ArrayPtr randomTop = curveOf(F, A, [&](auto, auto) { return row(rng); });
    const ArrayPtr randomBottom = curveOf(F, A, [&](auto, auto) { return row(rng); });
    // Frame 2 is NaN throughout, and in the other frames each seventh A-scan is infinite; these
    // rows must be read as row 0.
    const ArrayPtr nanRows = curveOf(F, A, [](auto f, auto a) { return f == 2 ? kNaN : a % 7 == 0 ? kInf : 10.0; });
    struct Case {
        const char* name;
        ArrayPtr volume, top, bottom, offsets;
    };
    // Each case pairs an element type with one difficulty of the boundaries or the layout. The
    // transposed volume is built as A by R by F and turned, so its neighbours along an A-scan are
    // not where a dense array would have them.
    const std::vector<Case> cases{
        {"uint16, random boundaries", volumeOf<std::uint16_t>(F, R, A, 1), randomTop, randomBottom, nullptr},
        {"uint16, reversed boundaries", volumeOf<std::uint16_t>(F, R, A, 2), randomBottom, randomTop, nullptr},
        {"float32, NaN and inf rows", volumeOf<float>(F, R, A, 3), nanRows, constCurve(F, A, 20), nullptr},
        {"int16, zero thickness", volumeOf<std::int16_t>(F, R, A, 4), constCurve(F, A, 12), constCurve(F, A, 12), nullptr},
        {"uint8, flattened offsets", volumeOf<std::uint8_t>(F, R, A, 5), constCurve(F, A, 5), constCurve(F, A, 15),
         curveOf(F, A, [](auto f, auto a) { return double((f + a) % 9) - 4; })},
        {"float64, transposed view", volumeOf<double>(A, R, F, 6)->transpose({2, 1, 0}), randomTop, randomBottom, nullptr},
        {"int32, on the last row", volumeOf<std::int32_t>(F, R, A, 7), constCurve(F, A, 99), constCurve(F, A, 98), nullptr},
    };
    for (const Case& c : cases)
        for (Projection kind : {Projection::Mean, Projection::Maximum}) {
            // Kernel and reference get the same finished maps, so a mismatch points to the
            // projection and not to the slab rules.
            const RowMaps maps = slabRowMaps({{c.top, 1.0}}, {{c.bottom, 1.0}}, R, c.offsets);
            const std::string label = std::string(c.name) + (kind == Projection::Mean ? " mean" : " maximum");
            expectProjection(projectSlab(c.volume, maps.top, maps.bottom, kind),
                             referenceProjection(c.volume, maps.top, maps.bottom, kind), label);
            // Float maps and maps outside the volume give the same as the reference.
            expectProjection(projectSlab(c.volume, c.top, c.bottom, kind),
                             referenceProjection(c.volume, c.top, c.bottom, kind), label + " (raw curves)");
        }
}

TEST(EnfaceProjection, MaximumSkipsNaNVoxelsAndMeanKeepsThem) {
    // Read down the rows, A-scan 0 holds 1, NaN, 2 and A-scan 1 holds NaN, 5, NaN.
    const ArrayPtr v = NdArray::fromVector<float>({1, 3, 2}, {1.f, NAN, NAN, 5.f, 2.f, NAN});
    const ArrayPtr top = NdArray::fromVector<std::int32_t>({1, 2}, {0, 2});
    // A-scan 0 spans rows 0 to 2. A-scan 1 covers row 2 alone, so its 5 in row 1 is outside the
    // slab and must not be found.
    const ArrayPtr bottom = NdArray::fromVector<std::int32_t>({1, 2}, {2, 2});
    const auto maximum = projectSlab(v, top, bottom, Projection::Maximum)->toVector<float>();
    EXPECT_EQ(maximum[0], 2.f);
    EXPECT_TRUE(std::isnan(maximum[1]));  // only NaN in its range
    // One NaN among the three voxels of A-scan 0 is enough to make its mean NaN.
    EXPECT_TRUE(std::isnan(projectSlab(v, top, bottom, Projection::Mean)->toVector<float>()[0]));
}

TEST(EnfaceProjection, RefusesArraysThatDoNotFit) {
    const ArrayPtr v = volumeOf<std::uint16_t>(2, 8, 3, 1);
    const ArrayPtr m = constCurve(2, 3, 1);
    EXPECT_THROW(projectSlab(nullptr, m, m, Projection::Mean), ValueError);
    // A two-dimensional array is no volume, even when its grid equals that of the maps.
    EXPECT_THROW(projectSlab(constCurve(2, 3, 1), m, m, Projection::Mean), ValueError);
    EXPECT_THROW(projectSlab(v, constCurve(3, 2, 1), m, Projection::Mean), ValueError);
    EXPECT_THROW(projectSlab(v, m, nullptr, Projection::Mean), ValueError);
    // The host call takes the projection as text and refuses a name it does not know.
    EXPECT_THROW(DataProcessing::generate_enface_image(v, m, m, QStringLiteral("Median")), ValueError);
    // A volume without rows is refused because a pixel would have nothing to project.
    EXPECT_THROW(projectSlab(NdArray::zeros(DType::UInt8, {2, 0, 3}), m, m, Projection::Mean), ValueError);
}

// No frames or no A-scans is a valid input, unlike no rows: the image has no pixels, so none lacks
// a value. The scaling in the host call has to cope with an image without a minimum or maximum.
TEST(EnfaceProjection, EmptyFramesOrAScansGiveAnEmptyImage) {
    for (const Shape& shape : {Shape{0, 8, 3}, Shape{2, 8, 0}}) {
        const ArrayPtr v = NdArray::zeros(DType::UInt16, shape);
        const ArrayPtr m = NdArray::zeros(DType::Int32, {shape[0], shape[2]});
        const ArrayPtr out = DataProcessing::generate_enface_image(v, m, m, QStringLiteral("Maximum"));
        EXPECT_EQ(out->shape(), (Shape{shape[0], shape[2]}));
    }
}

TEST(EnfaceProjection, HostCallScalesTo255) {
    // Rows 0 and 1 are both included, so the first mean is (10 + 30) / 2 = 20.
    const ArrayPtr v = NdArray::fromVector<std::uint16_t>({1, 2, 3}, {10, 20, 30, 30, 40, 50});
    const ArrayPtr top = NdArray::zeros(DType::Int32, {1, 3});
    const ArrayPtr bottom = NdArray::full<std::int32_t>({1, 3}, 1);
    // Means 20, 30, 40 -> 0, 127.5, 255.
    EXPECT_EQ(DataProcessing::generate_enface_image(v, top, bottom, QStringLiteral("Mean"))->toVector<float>(),
              (std::vector<float>{0.f, 127.5f, 255.f}));
    // A constant image has no range to stretch and must come out as zeros rather than NaN.
    const ArrayPtr flat = NdArray::full<std::uint16_t>({1, 2, 3}, 7);
    EXPECT_EQ(DataProcessing::generate_enface_image(flat, top, bottom, QStringLiteral("Maximum"))->toVector<float>(),
              (std::vector<float>{0.f, 0.f, 0.f}));
}

TEST(SlabProjectorMemory, RecomputesOnlyChangedFramesAndMatchesAFreshProjection) {
    const std::int64_t F = 6, R = 30, A = 40;
    const ArrayPtr v = volumeOf<std::uint16_t>(F, R, A, 9);
    const ArrayPtr otherVolume = volumeOf<std::uint16_t>(F, R, A, 10);
    const ArrayPtr top = constCurve(F, A, 4);
    const ArrayPtr bottom = curveOf(F, A, [](auto f, auto a) { return 10.0 + f + a % 5; });
    // Differs from bottom in frame 3 alone, where the rows 13 to 17 become 20.
    const ArrayPtr edited = curveOf(F, A, [](auto f, auto a) { return f == 3 ? 20.0 : 10.0 + f + a % 5; });
    // The same result without any memory, scaled the same way, for exact comparison.
    const auto fresh = [&](const ArrayPtr& vol, const ArrayPtr& b, Projection k) {
        return scaleTo255(projectSlab(vol, top, b, k))->toVector<float>();
    };
    // One projector serves the whole table, because what it remembers from a step is what the next
    // step tests.
    SlabProjector p;
    struct Step {
        const char* name;
        ArrayPtr volume, bottom;
        Projection kind;
        std::int64_t computed;
    };
    // The counts depend on the order of the steps, each compared with the one before. Undoing the
    // edit costs one frame again, since the edited map was the last one seen. Another projection
    // or volume makes all remembered frames useless.
    const std::vector<Step> steps{
        {"first call", v, bottom, Projection::Mean, F},
        {"nothing changed (a level step)", v, bottom, Projection::Mean, 0},
        {"one frame edited", v, edited, Projection::Mean, 1},
        {"edit undone", v, bottom, Projection::Mean, 1},
        {"other projection", v, bottom, Projection::Maximum, F},
        {"other volume", otherVolume, bottom, Projection::Maximum, F},
    };
    ArrayPtr last;
    for (const Step& s : steps) {
        const ArrayPtr out = p.project(s.volume, top, s.bottom, s.kind);
        EXPECT_EQ(p.lastComputedFrames(), s.computed) << s.name;
        // The whole image is compared, so frames that were kept are checked along with those
        // projected again.
        EXPECT_EQ(out->toVector<float>(), fresh(s.volume, s.bottom, s.kind)) << s.name;
        if (s.computed == 0) {
            EXPECT_EQ(out, last) << s.name;  // the very image again
        }
        last = out;
    }
    // After a reset nothing may be reused, so all frames count as computed.
    p.reset();
    p.project(v, top, bottom, Projection::Maximum);
    EXPECT_EQ(p.lastComputedFrames(), F);
}

TEST(EnfaceDepthMaps, HeightsAndLayerImage) {
    struct Case {
        const char* name;
        std::vector<double> curve;
        ArrayPtr offset;
        std::vector<double> heights;
    };
    const ArrayPtr off = NdArray::fromVector<double>({1, 4}, {1, 2, 3, 4});
    // A height is the reference size minus the row, offset included: 100 - (2 + 1) = 97. A curve
    // with no row above 1 gets no offset, as in the slab maps, so 0 and 1 stay 100 and 99.
    const std::vector<Case> cases{
        {"plain", {2, 4, 6, 8}, nullptr, {98, 96, 94, 92}},
        {"offset added when above 1", {2, 4, 6, 8}, off, {97, 94, 91, 88}},
        {"no offset for zeros and ones", {0, 1, 0, 1}, off, {100, 99, 100, 99}},
        {"non-finite rows are gaps", {kNaN, 4, kInf, 8}, nullptr, {kNaN, 96, kNaN, 92}},
    };
    for (const Case& c : cases) {
        const ArrayPtr curve = NdArray::fromVector<double>({1, 4}, c.curve);
        const auto h = heightMap(curve, 100.0, c.offset)->toVector<double>();
        for (std::size_t i = 0; i < h.size(); ++i) {
            // NaN is unequal to itself, so wanted gaps need their own check.
            if (std::isnan(c.heights[i])) EXPECT_TRUE(std::isnan(h[i])) << c.name;
            else EXPECT_EQ(h[i], c.heights[i]) << c.name;
        }
    }
    // The heights are NaN, 96, 94, 92. Scaled over the finite ones, the shallowest row 4 becomes
    // 255, row 6 becomes 2 / 4 * 255 = 127.5 and the deepest row 0; the gap stays NaN.
    const auto img = layerImage(NdArray::fromVector<double>({1, 4}, {kNaN, 4, 6, 8}), 100.0, nullptr)->toVector<float>();
    EXPECT_TRUE(std::isnan(img[0]));
    EXPECT_EQ(img[1], 255.f);
    EXPECT_EQ(img[2], 127.5f);
    EXPECT_EQ(img[3], 0.f);
    // The reference size only inverts the map: it does not change the picture.
    EXPECT_EQ(layerImage(NdArray::fromVector<double>({1, 3}, {3, 5, 9}), 7.0, nullptr)->toVector<float>(),
              layerImage(NdArray::fromVector<double>({1, 3}, {3, 5, 9}), 512.0, nullptr)->toVector<float>());
    EXPECT_EQ(layerImage(constCurve(2, 2, 0), 10.0, nullptr)->toVector<float>(), std::vector<float>(4, 0.f));
    EXPECT_THROW(heightMap(constCurve(2, 2, 5), 10.0, constCurve(2, 3, 1)), ValueError);
}

TEST(EnfaceDepthMaps, UntouchedZeroBoundaryGivesThePictureOfItsValues) {
    // A boundary never traced (zeros still unwritten) is pictured without
    // being read: as the written zeros of a copy, also without a frame depth.
    const ArrayPtr untouched = NdArray::zeros(DType::Float64, {300, 400});
    // Makes sure the shortcut is really under test: if the zeros counted as written, both calls
    // below would read the boundary.
    ASSERT_TRUE(untouched->knownZeros());
    for (const double n0 : {512.0, kNaN}) {
        const auto fast = layerImage(untouched, n0, nullptr)->toVector<float>();
        // The copy has its zeros written, so this call takes the ordinary path and serves as the
        // reference.
        const auto read = layerImage(untouched->copy(), n0, nullptr)->toVector<float>();
        ASSERT_EQ(fast.size(), read.size());
        for (std::size_t i = 0; i < fast.size(); ++i)
            ASSERT_TRUE(fast[i] == read[i] || (std::isnan(fast[i]) && std::isnan(read[i]))) << n0 << " at " << i;
    }
    // The shortcut must not skip the shape check: a three-dimensional array is refused even when
    // it is known to be zero.
    EXPECT_THROW(layerImage(NdArray::zeros(DType::Float64, {300, 400, 1}), 512.0, nullptr), ValueError);
}

TEST(EnfaceSquare, EverySourceFillsAFullRunOfPixelsByThePixelCentres) {
    // Pixel i takes source floor((i + 0.5) * n / side). For 3 sources on 5 pixels the positions
    // are 0.3, 0.9, 1.5, 2.1 and 2.7, hence 0, 0, 1, 2, 2.
    EXPECT_EQ(squareIndices(3, 5), (std::vector<std::int64_t>{0, 0, 1, 2, 2}));
    EXPECT_EQ(squareIndices(5, 5), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(squareIndices(1, 4), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(squareIndices(2, 4), (std::vector<std::int64_t>{0, 0, 1, 1}));
    // Pixels outside the square are held to the first or last source, so a position left of or
    // beyond the image still gives a valid index.
    EXPECT_EQ(squareSource(-4, 10, 32), 0);
    EXPECT_EQ(squareSource(99, 10, 32), 9);
    const auto idx = squareIndices(79, 768);
    EXPECT_EQ(idx.back(), 78);
    // The first and the last source are as tall as the others (768 / 79 = 9.7).
    for (std::int64_t k = 0; k < 79; ++k) {
        const auto n = std::count(idx.begin(), idx.end(), k);
        EXPECT_TRUE(n == 9 || n == 10) << k << " repeated " << n;
    }
    EXPECT_THROW(squareIndices(0, 3), ValueError);
}

TEST(EnfaceSquare, UpsamplesTheShorterAxisAndCarriesChannels) {
    const ArrayPtr wide = curveOf(3, 5, [](auto r, auto c) { return 10.0 * r + c; });
    const ArrayPtr sq = nearestSquareUpsample(wide);
    ASSERT_EQ(sq->shape(), (Shape{5, 5}));
    // Only the three rows are stretched, by the same indices as squareIndices(3, 5); the five
    // columns already have the full length.
    const std::vector<int> sourceRows{0, 0, 1, 2, 2};
    for (std::int64_t r = 0; r < 5; ++r)
        for (std::int64_t c = 0; c < 5; ++c) EXPECT_EQ(at(sq, r, c), 10.0 * sourceRows[std::size_t(r)] + c);

    const ArrayPtr tall = NdArray::zeros(DType::UInt8, {768, 79});
    EXPECT_EQ(nearestSquareUpsample(tall)->shape(), (Shape{768, 768}));

    ArrayBuilder rgba(DType::UInt8, {10, 40, 4});
    // A row takes 160 bytes, and no two of the ten rows start at the same remainder of 251, so a
    // wrong source row cannot pass unnoticed.
    for (std::int64_t i = 0; i < rgba.size(); ++i) rgba.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(i % 251);
    const ArrayPtr in = std::move(rgba).finish();
    const ArrayPtr out = nearestSquareUpsample(in);
    ASSERT_EQ(out->shape(), (Shape{40, 40, 4}));
    // Height and width alone decide the square; the channel axis keeps its length and order.
    const auto rows = squareIndices(10, 40);
    for (std::int64_t r = 0; r < 40; ++r)
        for (std::int64_t c = 0; c < 40; ++c)
            for (std::int64_t k = 0; k < 4; ++k)
                ASSERT_EQ(at(out, r, c, k), at(in, rows[std::size_t(r)], c, k));

    // A transposed view is read through its strides.
    const ArrayPtr view = wide->transpose({1, 0});
    const ArrayPtr viewSq = nearestSquareUpsample(view);
    // The view is 5 by 3, so this time the columns are stretched: output column 2 comes from
    // source column 1, which is wide(1, 4) = 14.
    EXPECT_EQ(at(viewSq, 4, 2), at(view, 4, 1));
}

TEST(EnfaceSquare, ReturnsTheSameObjectWhenNothingIsToBeDone) {
    // Covers square images with and without channels, arrays with one or four axes, and images
    // with an empty side, which have no source pixel to repeat.
    const std::vector<ArrayPtr> same{
        NdArray::zeros(DType::Float32, {4, 4}), NdArray::zeros(DType::Float32, {7}),
        NdArray::zeros(DType::Float32, {2, 3, 4, 5}), NdArray::zeros(DType::Float32, {0, 5}),
        NdArray::zeros(DType::Float32, {6, 0, 4}), NdArray::zeros(DType::UInt8, {3, 3, 4})};
    // Compares pointers: the input itself has to come back, not an equal copy.
    for (const ArrayPtr& a : same) EXPECT_EQ(nearestSquareUpsample(a), a) << a->shapeText().toStdString();
    EXPECT_EQ(nearestSquareUpsample(nullptr), nullptr);
}
