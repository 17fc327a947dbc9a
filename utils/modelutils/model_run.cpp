// runModel: the network over every B-scan of a crop, in batches of frames.

#include "model_utils.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace strataview {

using namespace qorvex;

namespace {

// The network halves its input four times.
constexpr std::int64_t kDivisor = 16;
// Pixels per batch (two 416 x 512 B-scans): the scores take 60 bytes per
// pixel and the network's inner layers about as much again, so a batch stays
// well under the crop of a whole volume.
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 19;

std::int64_t roundUp(std::int64_t v) { return (v + kDivisor - 1) / kDivisor * kDivisor; }

// One B-scan of the crop as float32 rows, padded to (hp, wp) by repeating the
// last row and column.
template <class T>
void fillFrame(const NdArray& crop, std::int64_t f, float* dst, std::int64_t hp, std::int64_t wp) {
    const std::int64_t H = crop.dim(1), W = crop.dim(2);
    const auto& st = crop.strides();
    const T* base = crop.origin<T>() + f * st[0];
    for (std::int64_t r = 0; r < hp; ++r) {
        const T* src = base + std::min(r, H - 1) * st[1];
        float* out = dst + r * wp;
        for (std::int64_t a = 0; a < W; ++a) out[a] = static_cast<float>(src[a * st[2]]);
        for (std::int64_t a = W; a < wp; ++a) out[a] = out[W - 1];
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
    const std::int64_t hp = roundUp(H), wp = roundUp(W);
    const std::int64_t plane = hp * wp;
    const std::int64_t batch = std::clamp<std::int64_t>(kBatchPixels / plane, 1, F);

    ArrayBuilder classes(DType::UInt8, {F, H, W}, Buffer::Uninitialized{});
    ArrayBuilder level(DType::UInt16, {F, H, W}, Buffer::Uninitialized{});
    std::uint8_t* cls = classes.data<std::uint8_t>();
    std::uint16_t* lvl = level.data<std::uint16_t>();

    // Each frame once as float32, for the frames a batch and its neighbours need.
    std::vector<float> frames;
    for (std::int64_t f0 = 0; f0 < F; f0 += batch) {
        if (options.cancel && options.cancel->load()) throw HostError(QStringLiteral("cancelled"));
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
#pragma omp parallel for collapse(2) schedule(static)
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t r = 0; r < H; ++r) {
                const float* row = s + i * LAYER_CLASSES * plane + r * wp;
                std::uint8_t* cout = cls + ((f0 + i) * H + r) * W;
                std::uint16_t* lout = lvl + ((f0 + i) * H + r) * W;
                for (std::int64_t a = 0; a < W; ++a) {
                    float best = row[a];
                    int arg = 0;
                    for (int k = 1; k < LAYER_CLASSES; ++k) {
                        const float v = row[k * plane + a];
                        if (v > best) best = v, arg = k;
                    }
                    float sum = 0.f, weighted = 0.f;
                    for (int k = 0; k < LAYER_CLASSES; ++k) {
                        const float e = std::exp(row[k * plane + a] - best);
                        sum += e;
                        weighted += e * static_cast<float>(k);
                    }
                    cout[a] = static_cast<std::uint8_t>(arg);
                    lout[a] = static_cast<std::uint16_t>(std::lround(weighted / sum * LEVEL_SCALE));
                }
            }
        if (options.progress) options.progress(f0 + n, F);
    }
    return {std::move(classes).finish(), std::move(level).finish()};
}

}  // namespace strataview
