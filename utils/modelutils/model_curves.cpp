// generateCurve: boundary curves and the label volume from a prediction.

#include "model_utils.h"

#include "boundary_path.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace strataview {

using namespace qorvex;

namespace {

// Row of boundary k in one A-scan, `t` being the first row beyond class k. The expected class of a pixel straddling the boundary tells how
// much of it lies below: with u and v the parts of rows t - 1 and t beyond
// class k (each 0..1), the boundary is t + 0.5 - u - v, kept within
// [t - 1, t]. Crisp scores (u = 0, v = 1) put it halfway, at t - 0.5.
double refine(const std::uint16_t* level, std::int64_t stride, std::int64_t t, int k) {
    const auto part = [&](std::int64_t r) {
        return std::clamp(static_cast<double>(level[r * stride]) / LEVEL_SCALE - k, 0.0, 1.0);
    };
    const double u = t > 0 ? part(t - 1) : 0.0;
    const double p = static_cast<double>(t) + 0.5 - u - part(t);
    return std::clamp(p, std::max(0.0, static_cast<double>(t) - 1.0), static_cast<double>(t));
}

// Median of each value and its neighbours along the A-scans, up to
// kMedianHalf on either side (fewer near the ends, always as many on both
// sides, so straight lines pass unchanged): what a path lets one or two
// A-scans stray by within its free step does not survive, a boundary's shape
// does.
constexpr std::int64_t kMedianHalf = 2;

void medianAlong(double* v, std::int64_t n) {
    std::vector<double> src(v, v + n), window;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t h = std::min({kMedianHalf, i, n - 1 - i});
        window.assign(src.begin() + (i - h), src.begin() + (i + h + 1));
        std::nth_element(window.begin(), window.begin() + h, window.end());
        v[i] = window[static_cast<std::size_t>(h)];
    }
}

}  // namespace

GeneratedCurves generateCurve(const LayerPrediction& prediction, const QString& permute, const QString& flip,
                              const ArrayPtr& flatten_offset, std::optional<std::int64_t> flatten_baseline,
                              bool is_flatten, std::int64_t top) {
    const ArrayPtr& classes = prediction.classes;
    const ArrayPtr& level = prediction.level;
    if (!classes || !level || classes->ndim() != 3 || classes->dtype() != DType::UInt8 ||
        level->dtype() != DType::UInt16 || classes->shape() != level->shape())
        throw ValueError(QStringLiteral("the prediction is not a pair of class and level volumes of one shape"));
    if (classes->size() == 0) throw ValueError(QStringLiteral("the prediction is empty"));
    if (top < 0) throw ValueError(QStringLiteral("the crop top must not be negative, got %1").arg(top));
    parsePermute(permute);  // refuses an unusable axis order
    const std::int64_t F = classes->dim(0), H = classes->dim(1), W = classes->dim(2);
    std::vector<double> offset;
    if (is_flatten && flatten_offset) {
        if (flatten_offset->ndim() != 2 || flatten_offset->dim(0) != F || flatten_offset->dim(1) != W)
            throw ValueError(QStringLiteral("the flatten offset %1 does not fit the crop's frames and A-scans (%2, %3)")
                                 .arg(flatten_offset->shapeText())
                                 .arg(F)
                                 .arg(W));
        offset = flatten_offset->toVector<double>();
        for (double& o : offset)
            if (!std::isfinite(o)) o = 0.0;
    }
    const ArrayPtr cls = classes->contiguous();
    const ArrayPtr lvl = level->contiguous();
    const std::uint8_t* c = cls->origin<std::uint8_t>();
    const std::uint16_t* e = lvl->origin<std::uint16_t>();

    // Boundary rows in crop rows, [k][f * W + a]: each boundary of a B-scan
    // the cheapest path below the one before, placed between rows by the
    // expected classes (below the crop, its last row), a running median of 5
    // A-scans, and depth order.
    std::vector<std::vector<double>> pos(LAYER_BOUNDARIES, std::vector<double>(static_cast<std::size_t>(F * W)));
#pragma omp parallel
    {
        std::vector<std::uint16_t> ascans(static_cast<std::size_t>(W * H));
        std::vector<std::int32_t> above(static_cast<std::size_t>(W)), rows(static_cast<std::size_t>(W));
        BoundaryPath path;
#pragma omp for schedule(static)
        for (std::int64_t f = 0; f < F; ++f) {
            const std::uint16_t* frame = e + f * H * W;
            for (std::int64_t r = 0; r < H; ++r)
                for (std::int64_t a = 0; a < W; ++a) ascans[static_cast<std::size_t>(a * H + r)] = frame[r * W + a];
            std::fill(above.begin(), above.end(), 0);
            for (int k = 0; k < LAYER_BOUNDARIES; ++k) {
                path.trace(ascans.data(), H, W, k, above.data(), rows.data());
                double* line = pos[static_cast<std::size_t>(k)].data() + f * W;
                for (std::int64_t a = 0; a < W; ++a) {
                    const std::int64_t t = rows[static_cast<std::size_t>(a)];
                    line[a] = t < H ? refine(ascans.data() + a * H, 1, t, k) : static_cast<double>(H - 1);
                }
                medianAlong(line, W);
                if (k > 0)
                    for (std::int64_t a = 0; a < W; ++a)
                        line[a] = std::max(line[a], pos[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(f * W + a)]);
                std::swap(above, rows);
            }
        }
    }

    // Labels (boundaries at or above each pixel of the crop) and the agreement.
    ArrayBuilder labels(DType::UInt8, {F, H, W}, Buffer::Uninitialized{});
    ArrayBuilder confidence(DType::Float32, {F, W}, Buffer::Uninitialized{});
    std::uint8_t* lab = labels.data<std::uint8_t>();
    float* conf = confidence.data<float>();
#pragma omp parallel for schedule(static)
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < W; ++a) {
            int k = 0;
            std::int64_t agree = 0;
            for (std::int64_t r = 0; r < H; ++r) {
                while (k < LAYER_BOUNDARIES && pos[static_cast<std::size_t>(k)][static_cast<std::size_t>(f * W + a)] <= r) ++k;
                const std::int64_t i = (f * H + r) * W + a;
                lab[i] = static_cast<std::uint8_t>(k);
                agree += c[i] == k;
            }
            conf[f * W + a] = static_cast<float>(agree) / static_cast<float>(H);
        }

    auto set = std::make_shared<CurveSet>();
    for (int k = 0; k < LAYER_BOUNDARIES; ++k) {
        ArrayBuilder curve(DType::Float64, {F, W}, Buffer::Uninitialized{});
        double* out = curve.data<double>();
        const auto& p = pos[static_cast<std::size_t>(k)];
        for (std::int64_t i = 0; i < F * W; ++i) {
            const double shift = offset.empty() ? 0.0 : offset[static_cast<std::size_t>(i)];
            out[i] = std::max(0.0, p[static_cast<std::size_t>(i)] + static_cast<double>(top) - shift);
        }
        set->curves.emplace_back(boundaryKeys()[k], std::move(curve).finish());
    }
    set->permute = permute;
    set->flip = flipCode(flip);
    set->flatten_baseline = flatten_baseline;
    return {set, std::move(labels).finish(), std::move(confidence).finish()};
}

}  // namespace strataview
