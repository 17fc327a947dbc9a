// runModel: the network over every B-scan of a crop, in batches of frames.

#include "model_utils.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace strataview {

using namespace qorvex;

namespace {

// The network halves its input four times.
constexpr std::int64_t kDivisor = 16;

// Pixels per batch (one 416 x 512 B-scan): the scores take 60 bytes per
// pixel and the network's inner layers about twice as much again, so a batch
// stays small beside the crop of a whole volume.
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 18;

// Every B-scan reaches the network scaled by its own percentiles, low to 0
// and high to 1, clipped: devices write uint8 and uint16, log-compressed or
// linear, with a dark background filling most of the frame, and one bright
// pixel must not set the scale. The training scales its B-scans the same way
// (tools/train/phantom_recipe.py, robust_grey).
constexpr double kLowPercentile = 1.0, kHighPercentile = 99.5;

std::int64_t roundUp(std::int64_t v) { return (v + kDivisor - 1) / kDivisor * kDivisor; }

// The q-th percentile of `v` (reordered), interpolated between order
// statistics as numpy.percentile does.
double percentile(std::vector<float>& v, double q) {
    const double at = q / 100.0 * static_cast<double>(v.size() - 1);
    const auto i = static_cast<std::size_t>(at);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    const double lower = v[i];
    if (i + 1 >= v.size()) return lower;
    const double upper = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(i) + 1, v.end());
    return lower + (upper - lower) * (at - static_cast<double>(i));
}

// Scales the first `rows` x `cols` pixels of a frame (row length wp) by the
// frame's own percentiles, in place; non-finite pixels become 0.
void robustScale(float* frame, std::int64_t rows, std::int64_t cols, std::int64_t wp) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t a = 0; a < cols; ++a)
            if (std::isfinite(frame[r * wp + a])) values.push_back(frame[r * wp + a]);
    double lo = 0.0, hi = 0.0;
    if (!values.empty()) {
        lo = percentile(values, kLowPercentile);
        hi = percentile(values, kHighPercentile);
    }
    const double span = hi > lo ? hi - lo : 0.0;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t a = 0; a < cols; ++a) {
            float& x = frame[r * wp + a];
            x = span > 0 && std::isfinite(x) ? static_cast<float>(std::clamp((x - lo) / span, 0.0, 1.0)) : 0.f;
        }
}

// One B-scan of the crop as float32 rows scaled by its percentiles, from
// row INPUT_MARGIN_ROWS of a (hp, wp) frame that is black above and below it, its
// rows padded to wp by repeating their last A-scan.
template <class T>
void fillFrame(const NdArray& crop, std::int64_t f, float* dst, std::int64_t hp, std::int64_t wp) {
    const std::int64_t H = crop.dim(1), W = crop.dim(2);
    const auto& st = crop.strides();
    const T* base = crop.origin<T>() + f * st[0];
    float* rows = dst + INPUT_MARGIN_ROWS * wp;
    for (std::int64_t r = 0; r < H; ++r) {
        const T* src = base + r * st[1];
        float* out = rows + r * wp;
        for (std::int64_t a = 0; a < W; ++a) out[a] = static_cast<float>(src[a * st[2]]);
    }
    robustScale(rows, H, W, wp);
    for (std::int64_t r = 0; r < H; ++r) std::fill(rows + r * wp + W, rows + (r + 1) * wp, rows[r * wp + W - 1]);
    std::fill(dst, rows, 0.f);
    std::fill(rows + H * wp, dst + hp * wp, 0.f);
}

// One A-scan of a batch's scores (class k of row r at s[k * plane + r * wp]):
// the expected class of every row, and the classes of the most likely
// labelling that never goes back up the layer order with depth (an exact
// dynamic programme over rows: a class may follow any class not below it).
// `cost` and `back` are scratch of rows x 15.
void decodeAScan(const float* s, std::int64_t plane, std::int64_t wp, std::int64_t rows, std::uint8_t* cls,
                 std::uint16_t* lvl, std::int64_t stride, float* cost, std::uint8_t* back) {
    constexpr int K = LAYER_CLASSES;
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* x = s + r * wp;
        float best = x[0];
        for (int k = 1; k < K; ++k) best = std::max(best, x[k * plane]);
        float sum = 0.f, weighted = 0.f;
        for (int k = 0; k < K; ++k) {
            const float e = std::exp(x[k * plane] - best);
            sum += e;
            weighted += e * static_cast<float>(k);
        }
        lvl[r * stride] = static_cast<std::uint16_t>(std::lround(weighted / sum * LEVEL_SCALE));
        const float lse = best + std::log(sum);
        for (int k = 0; k < K; ++k) cost[r * K + k] = lse - x[k * plane];
    }
    std::array<float, K> total{};
    for (int k = 0; k < K; ++k) total[k] = cost[k];
    for (std::int64_t r = 1; r < rows; ++r) {
        float low = total[0];
        std::uint8_t from = 0;
        for (int k = 0; k < K; ++k) {
            if (total[k] < low) low = total[k], from = static_cast<std::uint8_t>(k);
            back[r * K + k] = from;
            total[k] = low + cost[r * K + k];
        }
    }
    int k = static_cast<int>(std::min_element(total.begin(), total.end()) - total.begin());
    for (std::int64_t r = rows - 1; r >= 0; --r) {
        cls[r * stride] = static_cast<std::uint8_t>(k);
        if (r > 0) k = back[r * K + k];
    }
}

}  // namespace

LayerPrediction runModel(const InferenceSessionPtr& session, const ArrayPtr& crop, const RunModelOptions& options) {
    if (!session) throw HostError(QStringLiteral("no inference session"));
    if (!crop || crop->ndim() != 3 || crop->size() == 0)
        throw HostError(QStringLiteral("the model input must be a non-empty 3-D volume, got %1")
                            .arg(crop ? crop->shapeText() : QStringLiteral("none")));
    if (crop->dtype() == DType::Bool) throw HostError(QStringLiteral("the model input must be numeric"));
    const int C = options.channels;
    if (C != 1 && C != 3) throw HostError(QStringLiteral("the model input must have 1 or 3 channels, not %1").arg(C));
    if (C != session->inputChannels())
        throw HostError(QStringLiteral("the model takes %1 input channel(s), the run gives %2")
                            .arg(session->inputChannels())
                            .arg(C));
    const std::int64_t F = crop->dim(0), H = crop->dim(1), W = crop->dim(2);
    const std::int64_t hp = roundUp(H + 2 * INPUT_MARGIN_ROWS), wp = roundUp(W);
    const std::int64_t plane = hp * wp;
    const std::int64_t batch = std::clamp<std::int64_t>(kBatchPixels / plane, 1, F);

    ArrayBuilder classes(DType::UInt8, {F, H, W}, Buffer::Uninitialized{});
    ArrayBuilder level(DType::UInt16, {F, H, W}, Buffer::Uninitialized{});
    std::uint8_t* cls = classes.data<std::uint8_t>();
    std::uint16_t* lvl = level.data<std::uint16_t>();

    // Each frame once as float32, for the frames a batch and its neighbours need.
    std::vector<float> frames;
    for (std::int64_t f0 = 0; f0 < F; f0 += batch) {
        if (options.cancelled && options.cancelled()) throw HostError(QStringLiteral("cancelled"));
        const std::int64_t n = std::min(batch, F - f0);
        const std::int64_t lo = std::max<std::int64_t>(0, f0 - 1), hi = std::min(F, f0 + n + 1);
        frames.resize(static_cast<std::size_t>((hi - lo) * plane));
#pragma omp parallel for schedule(static)
        for (std::int64_t f = lo; f < hi; ++f)
            visitDType(crop->dtype(), [&](auto tag) {
                using T = typename decltype(tag)::type;
                if constexpr (!std::is_same_v<T, bool>) fillFrame<T>(*crop, f, frames.data() + (f - lo) * plane, hp, wp);
            });
        ArrayBuilder input(DType::Float32, {n, C, hp, wp}, Buffer::Uninitialized{});
        float* in = input.data<float>();
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c) {
                const std::int64_t src = C == 1 ? f0 + i : std::clamp<std::int64_t>(f0 + i + c - 1, 0, F - 1);
                std::memcpy(in + (i * C + c) * plane, frames.data() + (src - lo) * plane,
                            static_cast<std::size_t>(plane) * sizeof(float));
            }
        const ArrayPtr scores = session->run(std::move(input).finish());
        if (scores->ndim() != 4 || scores->dim(0) != n || scores->dim(1) != LAYER_CLASSES || scores->dim(2) != hp ||
            scores->dim(3) != wp)
            throw HostError(QStringLiteral("the model gave scores of shape %1 for an input of (%2, %3, %4, %5)")
                                .arg(scores->shapeText())
                                .arg(n)
                                .arg(C)
                                .arg(hp)
                                .arg(wp));
        const float* s = scores->origin<float>();
#pragma omp parallel
        {
            std::vector<float> cost(static_cast<std::size_t>(H * LAYER_CLASSES));
            std::vector<std::uint8_t> back(static_cast<std::size_t>(H * LAYER_CLASSES));
#pragma omp for collapse(2) schedule(static)
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t a = 0; a < W; ++a)
                    decodeAScan(s + i * LAYER_CLASSES * plane + INPUT_MARGIN_ROWS * wp + a, plane, wp, H,
                                cls + (f0 + i) * H * W + a,
                                lvl + (f0 + i) * H * W + a, W, cost.data(), back.data());
        }
        if (options.progress) options.progress(f0 + n, F);
    }
    return {std::move(classes).finish(), std::move(level).finish()};
}

}  // namespace strataview
