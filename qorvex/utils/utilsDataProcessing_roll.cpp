// Moving A-scans along depth: the flattening shift and its inverse.

#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/utils/utilsDataProcessing_kernels.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>

namespace qorvex {
namespace dataprocessing {

namespace {

// Volumes below this many voxels are shifted on the calling thread only.
constexpr std::int64_t kParallelVoxels = std::int64_t{1} << 18;

// A-scans per tile: the source rows of one tile stay in the first-level
// cache while the tile's output rows are gathered from them.
constexpr std::int64_t kTileBytes = 256;
constexpr std::int64_t kLineBytes = 64;
// Source rows are fetched this many output rows ahead. The gather walks the
// source diagonally, which the hardware prefetchers do not follow.
constexpr std::int64_t kPrefetchRows = 16;

// One frame, in tiles of A-scans: every output row of a tile gathers, per
// A-scan, the source row r - offset. The source index is clamped so that the
// load is always valid; the select then writes 0 for rows from outside.
template <class T, bool UnitAScanStride>
void shiftFrame(const T* src, std::int64_t rowStride, std::int64_t ascanStride, const std::int32_t* offset,
                std::int64_t rows, std::int64_t ascans, T* dst) {
    constexpr std::int64_t tile = std::max<std::int64_t>(kTileBytes / static_cast<std::int64_t>(sizeof(T)), 8);
    constexpr std::int64_t line = std::max<std::int64_t>(kLineBytes / static_cast<std::int64_t>(sizeof(T)), 1);
    const std::int64_t last = rows - 1;
    auto source = [&](std::int64_t row, std::int64_t a) {
        return src + row * rowStride + (UnitAScanStride ? a : a * ascanStride);
    };
    for (std::int64_t a0 = 0; a0 < ascans; a0 += tile) {
        const std::int64_t a1 = std::min(ascans, a0 + tile);
        for (std::int64_t r = 0; r < rows; ++r) {
            if constexpr (UnitAScanStride)
                for (std::int64_t a = a0; a < a1; a += line) {
                    const std::int64_t e = std::min(a + line, a1) - 1;
                    __builtin_prefetch(source(std::clamp<std::int64_t>(r + kPrefetchRows - offset[a], 0, last), a));
                    __builtin_prefetch(source(std::clamp<std::int64_t>(r + kPrefetchRows - offset[e], 0, last), e));
                }
            T* out = dst + r * ascans;
            for (std::int64_t a = a0; a < a1; ++a) {
                const std::int64_t s = r - offset[a];
                const std::int64_t sc = std::clamp<std::int64_t>(s, 0, last);
                const T v = *source(sc, a);
                out[a] = s == sc ? v : T(0);
            }
        }
    }
}

}  // namespace

const NdArray& requireVolume(const ArrayPtr& volume, const char* what) {
    if (!volume) throw ValueError(QStringLiteral("no %1 volume").arg(QLatin1String(what)));
    if (volume->ndim() != 3)
        throw ValueError(QStringLiteral("the %1 volume must be 3-D, not of shape %2").arg(QLatin1String(what), volume->shapeText()));
    return *volume;
}

std::vector<std::int32_t> wholeOffsets(const NdArray& offset, std::int64_t frames, std::int64_t ascans,
                                       std::int64_t rows, int sign) {
    if (offset.shape() != Shape{frames, ascans})
        throw ValueError(QStringLiteral("the offset map of shape %1 does not fit %2 frames x %3 A-scans")
                             .arg(offset.shapeText())
                             .arg(frames)
                             .arg(ascans));
    if (offset.dtype() == DType::Bool) throw ValueError(QStringLiteral("the offset map is not numeric"));
    const double bound = static_cast<double>(rows);
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(frames * ascans));
    for (double v : offset.toVector<double>()) {
        if (std::isnan(v)) throw ValueError(QStringLiteral("the offset map holds NaN"));
        out.push_back(static_cast<std::int32_t>(std::clamp(sign * std::nearbyint(v), -bound, bound)));
    }
    return out;
}

ArrayPtr shiftAScans(const NdArray& volume, const std::vector<std::int32_t>& offset) {
    const std::int64_t F = volume.dim(0), R = volume.dim(1), A = volume.dim(2);
    ArrayBuilder out(volume.dtype(), {F, R, A}, Buffer::Uninitialized{});
    if (F * R * A == 0) return std::move(out).finish();
    visitDType(volume.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = volume.origin<T>();
        T* dst = out.data<T>();
        const auto& st = volume.strides();
        const bool unit = st[2] == 1;
#pragma omp parallel for schedule(static) if (F > 1 && F * R * A >= kParallelVoxels)
        for (std::int64_t f = 0; f < F; ++f) {
            const T* frame = src + f * st[0];
            const std::int32_t* off = offset.data() + f * A;
            T* frameOut = dst + f * R * A;
            if (unit) shiftFrame<T, true>(frame, st[1], 1, off, R, A, frameOut);
            else shiftFrame<T, false>(frame, st[1], st[2], off, R, A, frameOut);
        }
    });
    return std::move(out).finish();
}

}  // namespace dataprocessing

namespace {

ArrayPtr roll(const ArrayPtr& volume, const ArrayPtr& offset, int sign) {
    const NdArray& v = dataprocessing::requireVolume(volume, "input");
    if (!offset) return volume;
    const auto off = dataprocessing::wholeOffsets(*offset, v.dim(0), v.dim(2), v.dim(1), sign);
    return dataprocessing::shiftAScans(v, off);
}

}  // namespace

ArrayPtr DataProcessing::roll_volume(const ArrayPtr& volume, const ArrayPtr& offset) { return roll(volume, offset, 1); }

ArrayPtr DataProcessing::roll_volume_inverse(const ArrayPtr& volume, const ArrayPtr& offset) {
    return roll(volume, offset, -1);
}

}  // namespace qorvex
