// generateCurve on hand-made predictions.

#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace qorvex;
using namespace strataview;

namespace {

using BoundaryFn = std::function<double(std::int64_t f, std::int64_t a, int k)>;

// The prediction of a perfect model for boundaries b(f, a, k): class of a
// pixel = boundaries above its centre, expected class = sum of the parts of
// the pixel [r - 0.5, r + 0.5] below each boundary.
LayerPrediction render(std::int64_t F, std::int64_t H, std::int64_t W, const BoundaryFn& b) {
    ArrayBuilder cls(DType::UInt8, {F, H, W});
    ArrayBuilder lvl(DType::UInt16, {F, H, W});
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t r = 0; r < H; ++r)
            for (std::int64_t a = 0; a < W; ++a) {
                int c = 0;
                double e = 0;
                for (int k = 0; k < LAYER_BOUNDARIES; ++k) {
                    const double y = b(f, a, k);
                    c += double(r) > y;
                    e += std::clamp(double(r) + 0.5 - y, 0.0, 1.0);
                }
                cls.data<std::uint8_t>()[(f * H + r) * W + a] = std::uint8_t(c);
                lvl.data<std::uint16_t>()[(f * H + r) * W + a] = std::uint16_t(std::lround(e * LEVEL_SCALE));
            }
    return {std::move(cls).finish(), std::move(lvl).finish()};
}

// Boundaries 4 rows apart with a fractional tilt along the A-scans.
double ladder(std::int64_t f, std::int64_t a, int k) { return 6.3 + 4.0 * k + 0.37 * double(a) + 0.5 * double(f); }

double curveAt(const GeneratedCurves& g, int k, std::int64_t f, std::int64_t a) {
    const ArrayPtr c = g.curves->curve(boundaryKeys()[k]);
    return c->at<double>({f, a});
}

LayerPrediction withClass(LayerPrediction p, std::int64_t f, std::int64_t r, std::int64_t a, std::uint8_t cls, double level) {
    const std::int64_t H = p.classes->dim(1), W = p.classes->dim(2);
    auto c = p.classes->copy();
    auto l = p.level->copy();
    const_cast<std::uint8_t*>(c->origin<std::uint8_t>())[(f * H + r) * W + a] = cls;
    const_cast<std::uint16_t*>(l->origin<std::uint16_t>())[(f * H + r) * W + a] = std::uint16_t(level * LEVEL_SCALE);
    return {c, l};
}

}  // namespace

TEST(GenerateCurve, RecoversSubPixelBoundariesInCropRowsPlusTop) {
    const auto g = generateCurve(render(2, 80, 9, ladder), QStringLiteral("0,1,2"), QStringLiteral("Left-Right"), nullptr, 7,
                                 false, 100);
    ASSERT_EQ(g.curves->curves.size(), 14u);
    for (int k = 0; k < 14; ++k) {
        EXPECT_EQ(g.curves->curves[std::size_t(k)].first, boundaryKeys()[k]);
        EXPECT_EQ(g.curves->curves[std::size_t(k)].second->shape(), (Shape{2, 9}));
        for (std::int64_t f = 0; f < 2; ++f)
            for (std::int64_t a = 0; a < 9; ++a) EXPECT_NEAR(curveAt(g, k, f, a), ladder(f, a, k) + 100, 2e-3) << k << " " << a;
    }
    EXPECT_EQ(g.curves->flip, QStringLiteral("LeftRight"));
    EXPECT_EQ(g.curves->permute, QStringLiteral("0,1,2"));
    EXPECT_EQ(g.curves->flatten_baseline, 7);
    EXPECT_EQ(g.labels->shape(), (Shape{2, 80, 9}));
    EXPECT_EQ(g.labels->dtype(), DType::UInt8);
    EXPECT_EQ(g.confidence->shape(), (Shape{2, 9}));
    EXPECT_FLOAT_EQ(g.confidence->at<float>({1, 4}), 1.0f);
}

TEST(GenerateCurve, CrispScoresPutTheBoundaryHalfwayBetweenRows) {
    // Expected classes equal to the classes, no partial pixel: the boundary
    // lies between the last row above and the first row below.
    LayerPrediction p = render(1, 70, 3, [](auto, auto, int k) { return 5.0 + 4.0 * k; });
    ArrayBuilder crisp(DType::UInt16, p.classes->shape());
    const auto c = p.classes->toVector<int>();
    for (std::size_t i = 0; i < c.size(); ++i) crisp.data<std::uint16_t>()[i] = std::uint16_t(c[i] * LEVEL_SCALE);
    p.level = std::move(crisp).finish();
    const auto g = generateCurve(p, "0,1,2", "None", nullptr, std::nullopt, false, 0);
    for (int k = 0; k < 14; ++k) EXPECT_NEAR(curveAt(g, k, 0, 1), 5.5 + 4.0 * k, 1e-3) << k;
}

TEST(GenerateCurve, UnflattensWithTheOffsetMapAndNeverGoesAboveRowZero) {
    const ArrayPtr offset = NdArray::fromVector<double>({1, 3}, {10.0, -4.0, 500.0});
    const auto g = generateCurve(render(1, 80, 3, ladder), "0,1,2", "None", offset, 3, true, 20);
    for (std::int64_t a = 0; a < 3; ++a)
        EXPECT_NEAR(curveAt(g, 5, 0, a), std::max(0.0, ladder(0, a, 5) + 20 - offset->at<double>({0, a})), 2e-3) << a;
    EXPECT_EQ(curveAt(g, 0, 0, 2), 0.0);
    // The offset only counts for flattened input.
    const auto plain = generateCurve(render(1, 80, 3, ladder), "0,1,2", "None", offset, 3, false, 20);
    EXPECT_NEAR(curveAt(plain, 5, 0, 2), ladder(0, 2, 5) + 20, 2e-3);
}

TEST(GenerateCurve, KeepsDepthOrderIgnoresSpecksAndBridgesGaps) {
    LayerPrediction p = render(1, 80, 5, ladder);
    // A speck of the deepest class high up in A-scan 1: two rows are noise.
    p = withClass(p, 0, 2, 1, 14, 14.0);
    p = withClass(p, 0, 3, 1, 14, 14.0);
    // A-scan 3 never shows class 14: the last boundary follows its neighbours.
    for (std::int64_t r = 0; r < 80; ++r)
        if (p.classes->at<std::uint8_t>({0, r, 3}) == 14) p = withClass(p, 0, r, 3, 13, 13.0);
    const auto g = generateCurve(p, "0,1,2", "None", nullptr, std::nullopt, false, 0);
    for (int k = 0; k < 14; ++k) EXPECT_NEAR(curveAt(g, k, 0, 1), ladder(0, 1, k), 2e-3) << k;
    EXPECT_NEAR(curveAt(g, 13, 0, 3), (curveAt(g, 13, 0, 2) + curveAt(g, 13, 0, 4)) / 2, 1.0);
    for (std::int64_t a = 0; a < 5; ++a)
        for (int k = 1; k < 14; ++k) EXPECT_GE(curveAt(g, k, 0, a), curveAt(g, k - 1, 0, a)) << a << " " << k;
}

TEST(GenerateCurve, AStrayAScanFollowsItsNeighbours) {
    const auto stray = [](std::int64_t f, std::int64_t a, int k) { return ladder(f, a, k) + (a == 3 && k == 5 ? 2.5 : 0.0); };
    const auto g = generateCurve(render(1, 80, 7, stray), "0,1,2", "None", nullptr, std::nullopt, false, 0);
    EXPECT_NEAR(curveAt(g, 5, 0, 3), ladder(0, 3, 5), 0.4);
    EXPECT_NEAR(curveAt(g, 5, 0, 0), ladder(0, 0, 5), 2e-3);
    EXPECT_NEAR(curveAt(g, 5, 0, 6), ladder(0, 6, 5), 2e-3);
}

TEST(GenerateCurve, AWrongPatchIsNeverJumpedTo) {
    // Over A-scans 20-39 of 60 the network puts PVD 60 rows higher, and over
    // 45-46 ILM 30 rows lower: PVD reaches its patch only in steps of at most
    // 10 rows per A-scan, the two-A-scan stray of ILM does not survive.
    const auto patchy = [](std::int64_t, std::int64_t a, int k) {
        const double base = 80.0 + 4.0 * k + 0.2 * double(a);
        if (k == 0 && a >= 20 && a < 40) return base - 60.0;
        if (k == 1 && a >= 45 && a < 47) return base + 30.0;
        return base;
    };
    const auto g = generateCurve(render(1, 200, 60, patchy), "0,1,2", "None", nullptr, std::nullopt, false, 0);
    for (std::int64_t a = 1; a < 60; ++a)
        for (int k = 0; k < 14; ++k) EXPECT_LE(std::abs(curveAt(g, k, 0, a) - curveAt(g, k, 0, a - 1)), 11.0) << k << " " << a;
    for (const std::int64_t a : {0, 10, 50, 59}) EXPECT_NEAR(curveAt(g, 0, 0, a), patchy(0, a, 0), 2e-3) << a;
    EXPECT_NEAR(curveAt(g, 0, 0, 30), patchy(0, 30, 0), 2e-3);
    for (const std::int64_t a : {45, 46}) EXPECT_NEAR(curveAt(g, 1, 0, a), 84.0 + 0.2 * double(a), 1.0) << a;
}

TEST(GenerateCurve, OrdersBoundariesOfAMisorderedMap) {
    // Class 9 sits above class 8 in every A-scan; the map still gives
    // boundaries in depth order, with 8 no higher than 7.
    const auto b = [](auto, auto, int k) { return 3.0 + 5.0 * k; };
    LayerPrediction p = render(1, 90, 2, b);
    for (std::int64_t a = 0; a < 2; ++a)
        for (std::int64_t r = 38; r < 43; ++r) p = withClass(p, 0, r, a, 9, 9.0);
    const auto g = generateCurve(p, "0,1,2", "None", nullptr, std::nullopt, false, 0);
    for (int k = 1; k < 14; ++k) EXPECT_GE(curveAt(g, k, 0, 0), curveAt(g, k - 1, 0, 0)) << k;
    EXPECT_LE(std::abs(curveAt(g, 7, 0, 0) - b(0, 0, 7)), 0.6);
}

TEST(GenerateCurve, LabelsCountTheBoundariesAboveEachPixel) {
    const auto g = generateCurve(render(1, 80, 2, ladder), "0,1,2", "None", nullptr, std::nullopt, false, 0);
    for (std::int64_t r = 0; r < 80; ++r) {
        int above = 0;
        for (int k = 0; k < 14; ++k) above += curveAt(g, k, 0, 1) <= double(r);
        ASSERT_EQ(g.labels->at<std::uint8_t>({0, r, 1}), above) << r;
    }
}

TEST(GenerateCurve, AColumnWithoutAnyChangeLiesAtTheBottom) {
    // One frame of the topmost class only: nothing to place, every boundary
    // goes to the last row.
    const auto g = generateCurve(render(1, 20, 2, [](auto, auto, int) { return 1000.0; }), "0,1,2", "None", nullptr,
                                 std::nullopt, false, 5);
    for (int k = 0; k < 14; ++k) EXPECT_EQ(curveAt(g, k, 0, 0), 19.0 + 5) << k;
}

TEST(GenerateCurve, RefusesInconsistentArguments) {
    const LayerPrediction p = render(2, 40, 3, ladder);
    EXPECT_THROW(generateCurve(p, "0,1,2", "None", NdArray::zeros(DType::Float64, {2, 4}), 0, true, 0), ValueError);
    EXPECT_THROW(generateCurve(p, "0,1,1", "None", nullptr, 0, false, 0), ValueError);
    EXPECT_THROW(generateCurve(p, "0,1,2", "None", nullptr, 0, false, -1), ValueError);
    EXPECT_THROW(generateCurve({p.classes, nullptr}, "0,1,2", "None", nullptr, 0, false, 0), ValueError);
    EXPECT_THROW(generateCurve({p.classes, p.level->slice(1, 0, 20)->contiguous()}, "0,1,2", "None", nullptr, 0, false, 0),
                 ValueError);
}
