/*
 * Chooses a contrast window for an array and maps values through it to grey bytes.
 * contrastWindow() takes its range from the stored pair if usable, else from a scan of the data,
 * else from defaults, and then applies the two fractions. The byte functions pick the element type
 * once and let a GrayMapper do the conversion, for single images and whole volumes alike. The
 * scanned ranges, kept by serial behind a mutex, are the state shared between calls.
 */
#include "qorvex/render/display_levels.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/render/gray_mapper.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace qorvex::render {

namespace {

double typeMaximum(DType d) {
    return visitDType(d, [](auto tag) {
        using T = typename decltype(tag)::type;
        return static_cast<double>(std::numeric_limits<T>::max());
    });
}

// The data range of the volumes windowed last, by serial: volumes never
// change, and a volume whose stored range is not usable would otherwise cost
// a pass over every voxel at each frame step.
MinMax dataRange(const NdArray& data) {
    constexpr std::size_t kKept = 8;
    static std::mutex mutex;
    static std::vector<std::pair<std::uint64_t, MinMax>> kept;
    {
        // Held for the lookup only, so a long scan does not block other threads. Two threads may
        // scan the same volume at once and both store it; the lookup then returns the first of two
        // equal entries.
        const std::lock_guard lock(mutex);
        for (const auto& [serial, range] : kept)
            if (serial == data.serial()) return range;
    }
    const MinMax range = nanMinMax(data);
    const std::lock_guard lock(mutex);
    // The entry stored first goes, however recently it was read: a ninth volume pushes out the
    // first.
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.emplace_back(data.serial(), range);
    return range;
}

bool storedRangeUsable(std::span<const double> range, DType dtype) {
    if (range.size() != 2) return false;
    const double lo = range[0], hi = range[1];
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    if (!(lo < hi)) return false;
    // For integer data an upper end of 1.5 or less is refused: (0, 1) on a uint16 volume leads to
    // a scan, while floating-point data may really span 0 to 1.
    return hi > 1.5 || isFloating(dtype);
}

}  // namespace

Window contrastWindow(const NdArray& data, std::span<const double> storedRange, double fractionLow,
                      double fractionHigh) {
    double lo = 0.0, hi = 0.0;
    if (storedRangeUsable(storedRange, data.dtype())) {
        lo = storedRange[0];
        hi = storedRange[1];
    } else {
        // There is nothing to scan, and the fractions are not applied to this fixed window.
        if (data.size() == 0) return {0.0, 1.0};
        const MinMax mm = dataRange(data);
        lo = mm.found ? mm.min : std::numeric_limits<double>::quiet_NaN();
        hi = mm.found ? mm.max : std::numeric_limits<double>::quiet_NaN();
        // A range without width would give an empty window. A uint8 array full of 7 falls back to
        // 0..255, a floating-point one to 7..8, and one with no values found to 0..1.
        if (!std::isfinite(lo) || !std::isfinite(hi) || hi <= lo) {
            if (isInteger(data.dtype())) {
                lo = 0.0;
                hi = typeMaximum(data.dtype());
            } else {
                if (!std::isfinite(lo)) lo = 0.0;
                hi = lo + 1.0;
            }
        }
    }
    const double span = hi - lo;
    // The fractions are not limited to 0..1. A range of 100..300 with fractions 0.1 and 0.9 gives
    // the window 120..280.
    return {lo + fractionLow * span, lo + fractionHigh * span};
}

std::uint8_t grayByte(double v, const Window& window) { return detail::GrayMapper<double>(window).compute(v); }

void grayBytes2d(const NdArray& a, const Window& window, std::uint8_t* out, std::int64_t outRowStride) {
    if (a.ndim() != 2) throw ValueError(QStringLiteral("a grey image needs a 2-D array"));
    const std::int64_t rows = a.dim(0), cols = a.dim(1);
    if (rows == 0 || cols == 0) return;
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const detail::GrayMapper<T> mapper(window);
        const T* base = a.origin<T>();
        const std::int64_t s0 = a.strides()[0], s1 = a.strides()[1];
        // Compares magnitudes because a stride may be negative. A slow-scan cut of a C-ordered
        // volume of 512 rows x 300 A-scans has s0 = 300 and s1 = 153600, so it takes the column
        // loop below.
        if (std::abs(s1) <= std::abs(s0) || rows == 1) {
            for (std::int64_t r = 0; r < rows; ++r) mapper.row(base + r * s0, s1, cols, out + r * outRowStride);
            return;
        }
        // Columns lie closer together in memory than rows (a transposed cut):
        // walk each source column along memory and scatter it down the output.
        for (std::int64_t c = 0; c < cols; ++c) {
            const T* in = base + c * s1;
            std::uint8_t* o = out + c;
            for (std::int64_t r = 0; r < rows; ++r) o[r * outRowStride] = mapper(in[r * s0]);
        }
    });
}

ArrayPtr grayVolume(const NdArray& a, const Window& window) {
    ArrayBuilder b(DType::UInt8, a.shape(), Buffer::Uninitialized{});
    std::uint8_t* out = b.data<std::uint8_t>();
    // An empty array ends here, which also keeps dim(0) from being zero in the division below.
    if (b.size() == 0) return std::move(b).finish();
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const detail::GrayMapper<T> mapper(window);
        // A single value has no axis to split, so it is mapped directly.
        if (a.ndim() == 0) {
            out[0] = mapper(*a.origin<T>());
            return;
        }
        const std::int64_t outer = a.dim(0);
        const std::int64_t inner = b.size() / outer;
        // Views made up front: nothing inside the parallel loop may throw.
        std::vector<ArrayPtr> parts;
        parts.reserve(static_cast<std::size_t>(outer));
        for (std::int64_t i = 0; i < outer; ++i) parts.push_back(a.take(0, i));
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < outer; ++i) {
            // Each slice writes its own stretch of the output, so the threads share no bytes: with
            // 512 x 300 values per slice, slice 2 starts at byte 307200.
            std::uint8_t* o = out + i * inner;
            forEachRun<T>(*parts[static_cast<std::size_t>(i)], [&](const T* p, std::int64_t stride, std::int64_t n) {
                mapper.row(p, stride, n, o);
                // Runs are written one behind the other, so the output is packed even where the
                // source has gaps.
                o += n;
            });
        }
    });
    return std::move(b).finish();
}

}  // namespace qorvex::render
