// En-face maps: slab row maps, slab projection (parallel across frames),
// boundary depth maps and the square nearest stretch.

// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "qorvex/utils/enface.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qorvex::enface {

namespace {

// A-scans per tile of the projection. A tile as wide as a frame reads the
// slab as one run of memory, which pays more than the masks it saves on the
// rows a narrower tile would leave out (a tilted slab spans more rows).
constexpr std::int64_t kTile = 1024;

// Below this many A-scans the projection stays on the calling thread.
constexpr std::int64_t kParallelAScans = 4096;

// Gate for the curve and row-map inputs below. The null test has to come first, because the other
// tests dereference the map; `what` names the offending input in the message.
void requireMap(const ArrayPtr& map, const char* what) {
    if (!map) throw ValueError(QStringLiteral("no %1").arg(QLatin1String(what)));
    if (map->ndim() != 2)
        throw ValueError(QStringLiteral("the %1 must be 2-D, not of shape %2").arg(QLatin1String(what), map->shapeText()));
    if (map->dtype() == DType::Bool) throw ValueError(QStringLiteral("the %1 is not numeric").arg(QLatin1String(what)));
}

// Replaces NaN and both infinities by 0, so that the clamps and integer casts that follow get an
// ordinary number; converting NaN to an integer is undefined.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// The weighted sum of the terms, non-finite sums as 0; `shape` takes the
// terms' common shape.
std::vector<double> blend(const std::vector<SlabTerm>& terms, Shape& shape) {
    if (terms.empty()) throw ValueError(QStringLiteral("a slab boundary needs at least one curve"));
    std::vector<double> sum;
    for (const SlabTerm& term : terms) {
        requireMap(term.curve, "slab curve");
        // `shape` is input and output: empty, it takes the first curve's shape; filled, it is a
        // demand. slabRowMaps passes one Shape to both of its calls, so the first top curve also
        // fixes what the bottom curves must match.
        if (shape.empty()) shape = term.curve->shape();
        else if (term.curve->shape() != shape)
            throw ValueError(QStringLiteral("slab curves of shapes %1 and %2 do not fit together")
                                 .arg(qorvex::shapeText(shape), term.curve->shapeText()));
        const std::vector<double> values = term.curve->toVector<double>();
        if (sum.empty()) {
            sum.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) sum[i] = values[i] * term.weight;
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) sum[i] += values[i] * term.weight;
        }
    }
    // Cleaned after summing, so one gap voids the whole point instead of dropping a single term:
    // 100 and NaN, each weighted 0.5, give 0 and not 50.
    for (double& v : sum) v = finiteOrZero(v);
    return sum;
}

// Rows taken per A-scan: the two maps clipped to [0, rows - 1] and ordered.
void rowRange(const ArrayPtr& top, const ArrayPtr& bottom, std::int64_t F, std::int64_t R, std::int64_t A,
              std::vector<std::int32_t>& lo, std::vector<std::int32_t>& hi) {
    requireMap(top, "top row map");
    requireMap(bottom, "bottom row map");
    const Shape want{F, A};
    if (top->shape() != want || bottom->shape() != want)
        throw ValueError(QStringLiteral("row maps of shapes %1 and %2 do not fit %3 frames x %4 A-scans")
                             .arg(top->shapeText(), bottom->shapeText())
                             .arg(F)
                             .arg(A));
    const double last = static_cast<double>(R - 1);
    auto rows = [&](const ArrayPtr& map) {
        std::vector<std::int32_t> out;
        out.reserve(static_cast<std::size_t>(F * A));
        // Int32 maps, the type slabRowMaps produces, skip the detour through double. The clamp
        // runs in 64 bits because R is 64-bit.
        if (map->dtype() == DType::Int32) {
            for (std::int32_t v : map->toVector<std::int32_t>())
                out.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, R - 1)));
        } else {
            // Clamping before the cast keeps the value in range, and the cast then drops the
            // fraction: 12.9 becomes row 12, -3 becomes row 0, and NaN becomes row 0.
            for (double v : map->toVector<double>())
                out.push_back(static_cast<std::int32_t>(std::clamp(finiteOrZero(v), 0.0, last)));
        }
        return out;
    };
    lo = rows(top);
    hi = rows(bottom);
    // Crossed maps are swapped point by point, so lo <= hi holds from here on. projectFrame relies
    // on it: its divisor hi - lo + 1 is then at least 1.
    for (std::size_t i = 0; i < lo.size(); ++i)
        if (lo[i] > hi[i]) std::swap(lo[i], hi[i]);
}

// Starting value for a maximum. Floating types need minus infinity, as the finite lowest() would
// hide voxels that are themselves minus infinity.
template <class T> constexpr T lowestOf() {
    if constexpr (std::is_floating_point_v<T>) return -std::numeric_limits<T>::infinity();
    else return std::numeric_limits<T>::lowest();
}

// One frame: per tile of A-scans, every row of the tile's span is added to
// (or maxed into) the A-scans whose range holds it. The select keeps the
// loop branch-free so that it vectorises.
template <class T, class Acc, bool Unit, bool Max>
void projectFrame(const T* frame, std::int64_t rowStride, std::int64_t ascanStride, const std::int32_t* lo,
                  const std::int32_t* hi, std::int64_t A, float* out, Acc* acc) {
    // `acc` has room for one tile, so the frame is worked through in pieces of at most kTile
    // A-scans, with the last piece taking the remainder.
    for (std::int64_t a0 = 0; a0 < A; a0 += kTile) {
        const std::int64_t n = std::min(A - a0, kTile);
        const std::int32_t* l = lo + a0;
        const std::int32_t* h = hi + a0;
        // r0..r1 is the union of the tile's ranges and core0..core1 their intersection. Ranges
        // 10-20 and 15-30 give the union 10-30 and the core 15-20.
        const std::int32_t r0 = *std::min_element(l, l + n);
        const std::int32_t r1 = *std::max_element(h, h + n);
        // Rows inside every range of the tile need no mask.
        const std::int32_t core0 = *std::max_element(l, l + n);
        // When the ranges have no row in common, core0 ends up above core1, the unmasked branch is
        // not entered, and the whole span goes through the masked loop.
        const std::int32_t core1 = *std::min_element(h, h + n);
        std::fill_n(acc, n, Max ? static_cast<Acc>(lowestOf<T>()) : Acc(0));
        for (std::int32_t r = r0; r <= r1; ++r) {
            const T* row = frame + r * rowStride + a0 * ascanStride;
            if (r >= core0 && r <= core1) {
                for (std::int64_t i = 0; i < n; ++i) {
                    // `Unit` is a template constant, so the stride-1 case compiles to plain
                    // contiguous reads; the other case steps by ascanStride elements.
                    const T v = Unit ? row[i] : row[i * ascanStride];
                    // A comparison with NaN is false, so the maximum passes over NaN voxels. The
                    // mean has no such filter: one NaN in the range makes that A-scan's result
                    // NaN.
                    if constexpr (Max) acc[i] = v > acc[i] ? static_cast<Acc>(v) : acc[i];
                    else acc[i] += static_cast<Acc>(v);
                }
                continue;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                const T v = Unit ? row[i] : row[i * ascanStride];
                // The bitwise & evaluates both comparisons without a short-circuit jump; && here
                // could bring a branch back into the loop.
                const bool in = (r >= l[i]) & (r <= h[i]);
                if constexpr (Max) acc[i] = (in && v > acc[i]) ? static_cast<Acc>(v) : acc[i];
                else acc[i] += in ? static_cast<Acc>(v) : Acc(0);
            }
        }
        float* o = out + a0;
        for (std::int64_t i = 0; i < n; ++i) {
            if constexpr (Max) {
                // Only NaN voxels in the range leave the lowest value behind.
                const bool empty = std::is_floating_point_v<T> && acc[i] == static_cast<Acc>(lowestOf<T>());
                // Integer types cannot get here empty-handed, since a range holds at least one
                // row, so their lowest value is a genuine result and is written as it is.
                o[i] = empty ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(acc[i]);
            } else {
                // Both ends of the range count: rows 10 to 14 with a sum of 50 give 50 / 5 = 10.
                // Dividing in double delays the rounding to float until the end.
                o[i] = static_cast<float>(static_cast<double>(acc[i]) / static_cast<double>(h[i] - l[i] + 1));
            }
        }
    }
}

// `frames` selects what is computed, but lo, hi and out cover the full map and are indexed by f *
// A. Frames not listed keep their old contents in `out`, which SlabProjector::project uses to
// refresh part of its map.
template <class T, class Acc, bool Max>
void projectFrames(const NdArray& v, const std::int32_t* lo, const std::int32_t* hi,
                   const std::vector<std::int64_t>& frames, float* out) {
    const std::int64_t A = v.dim(2);
    const T* base = v.origin<T>();
    const auto& st = v.strides();
    const auto run = [&](std::int64_t k0, std::int64_t k1) {
        // Local to the call, so concurrent tasks do not share it. Their writes to `out` stay apart
        // too, as long as `frames` lists no frame twice.
        Acc acc[kTile];
        for (std::int64_t k = k0; k < k1; ++k) {
            const std::int64_t f = frames[static_cast<std::size_t>(k)];
            const T* frame = base + f * st[0];
            // Strides count elements, not bytes, because they are added to typed pointers. Views
            // whose A-scans are not adjacent take the second form and need no copy.
            if (st[2] == 1)
                projectFrame<T, Acc, true, Max>(frame, st[1], 1, lo + f * A, hi + f * A, A, out + f * A, acc);
            else
                projectFrame<T, Acc, false, Max>(frame, st[1], st[2], lo + f * A, hi + f * A, A, out + f * A, acc);
        }
    };
    const auto count = static_cast<std::int64_t>(frames.size());
    // A single frame cannot be split, and small jobs are not worth the scheduling: 3 frames of
    // 1024 A-scans (3072) run here, 4 frames (4096) go parallel.
    if (count < 2 || count * A < kParallelAScans) {
        run(0, count);
        return;
    }
    // Work stealing keeps the frames moving when some cores are busy
    // elsewhere: a thread that was held up leaves its frames to the others.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count),
                      [&](const tbb::blocked_range<std::int64_t>& r) { run(r.begin(), r.end()); });
}

// Mean sums of 8- and 16-bit voxels fit 32-bit integers up to 65535 rows;
// everything else sums in double.
template <class T> void projectAny(const NdArray& v, const std::int32_t* lo, const std::int32_t* hi,
                                   const std::vector<std::int64_t>& frames, Projection kind, float* out) {
    // A maximum cannot outgrow its input, so the voxel type itself serves as accumulator.
    if (kind == Projection::Maximum) {
        projectFrames<T, T, true>(v, lo, hi, frames, out);
        return;
    }
    // The worst unsigned sum, 65535 rows of 65535, is 4294836225 and stays below 2^32; the worst
    // signed one, 65535 rows of -32768, is -2147450880 and stays above -2^31. One more row could
    // break the bound, hence the depth test.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 2) {
        using Narrow = std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>;
        if (v.dim(1) <= 65535) {
            projectFrames<T, Narrow, false>(v, lo, hi, frames, out);
            return;
        }
    }
    projectFrames<T, double, false>(v, lo, hi, frames, out);
}

// Returns a reference into the caller's array, valid while the caller holds the pointer. A volume
// without depth rows is accepted if it has no A-scans either, because then nothing is divided or
// read.
const NdArray& requireProjectable(const ArrayPtr& volume) {
    if (!volume) throw ValueError(QStringLiteral("no volume to project"));
    if (volume->ndim() != 3)
        throw ValueError(QStringLiteral("the volume must be 3-D, not of shape %1").arg(volume->shapeText()));
    if (volume->dim(1) < 1 && volume->dim(0) * volume->dim(2) > 0)
        throw ValueError(QStringLiteral("the volume %1 has no depth rows").arg(volume->shapeText()));
    return *volume;
}

void runProjection(const NdArray& v, const std::vector<std::int32_t>& lo, const std::vector<std::int32_t>& hi,
                   const std::vector<std::int64_t>& frames, Projection kind, float* out) {
    // Turns the run-time element type into a compile-time one: the tag carries the type with which
    // projectAny is instantiated.
    visitDType(v.dtype(), [&](auto tag) {
        projectAny<typename decltype(tag)::type>(v, lo.data(), hi.data(), frames, kind, out);
    });
}

// Scales `n` values to 0..255 by their NaN-aware range, from `values` into
// `out` (which may be `values`); a range of one value gives 0, NaN stays.
void scaleInto(const float* values, float* out, std::int64_t n) {
    // The range starts inverted, so the first number replaces both ends. If there is none, the
    // span comes out as minus infinity, `usable` is false and the NaNs are passed through.
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    for (std::int64_t i = 0; i < n; ++i) {
        const float x = values[i];
        if (std::isnan(x)) continue;
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    const double span = static_cast<double>(highest) - static_cast<double>(lowest);
    // An infinite value makes the span infinite, and the numbers then become 0 rather than being
    // divided by infinity. For a range of 10 to 30 the scale is 12.75, so 20 maps to 127.5.
    const bool usable = std::isfinite(span) && span > 0.0;
    const double scale = usable ? 255.0 / span : 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float x = values[i];
        out[i] = std::isnan(x) ? x : usable ? static_cast<float>((x - static_cast<double>(lowest)) * scale) : 0.0f;
    }
}

// Writes into a new array and leaves `values` alone, so SlabProjector can keep its unscaled map
// and scale it again later.
ArrayPtr scaled(const float* values, const Shape& shape) {
    ArrayBuilder out(DType::Float32, shape, Buffer::Uninitialized{});
    scaleInto(values, out.data<float>(), shapeSize(shape));
    return std::move(out).finish();
}

// The map as contiguous float64 values, copied only when it is not already.
ArrayPtr asDoubles(const ArrayPtr& map) {
    // heightsInto walks the result with a bare pointer from origin(), which is correct only for
    // contiguous C-order data.
    return map->dtype() == DType::Float64 ? map->contiguous() : map->astype(DType::Float64);
}

// Heights of a boundary (see heightMap) written as `Out` into `out`.
template <class Out>
void heightsInto(const ArrayPtr& curve, double n0, const ArrayPtr& offset, Out* out) {
    requireMap(curve, "boundary curve");
    const ArrayPtr c = asDoubles(curve);
    const double* depth = c->origin<double>();
    const auto n = static_cast<std::size_t>(c->size());
    // The offset takes part only when some finite depth exceeds 1. Otherwise it is ignored and its
    // shape is not even checked. slabRowMaps applies the same threshold.
    const bool shift = offset && std::any_of(depth, depth + n, [](double x) { return std::isfinite(x) && x > 1.0; });
    // Declared outside the branch because it owns the memory `shiftBy` points to and has to
    // outlive the loop.
    ArrayPtr off;
    if (shift) {
        requireMap(offset, "flatten offset map");
        if (offset->shape() != curve->shape())
            throw ValueError(QStringLiteral("the offset map of shape %1 does not fit a curve of shape %2")
                                 .arg(offset->shapeText(), curve->shapeText()));
        off = asDoubles(offset);
    }
    const double* shiftBy = off ? off->origin<double>() : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        // A gap in the curve stays a gap as NaN; it is not turned into depth 0, which would show
        // up as a height of n0.
        const double d = std::isfinite(depth[i]) ? depth[i] + (shiftBy ? shiftBy[i] : 0.0)
                                                 : std::numeric_limits<double>::quiet_NaN();
        // Depth counts downwards and height upwards: n0 = 100, depth 30 and offset 5 give 65. A
        // non-finite n0 or offset ends as NaN in the next step.
        const double h = n0 - d;
        out[i] = static_cast<Out>(std::isfinite(h) ? h : std::numeric_limits<double>::quiet_NaN());
    }
}

std::vector<std::int64_t> allFrames(std::int64_t F) {
    std::vector<std::int64_t> frames(static_cast<std::size_t>(F));
    for (std::int64_t f = 0; f < F; ++f) frames[static_cast<std::size_t>(f)] = f;
    return frames;
}

}  // namespace

// The match is exact and case-sensitive. An unknown name yields an empty optional, which
// generate_enface_image turns into an error.
std::optional<Projection> projectionFromName(const QString& name) {
    if (name == QLatin1String("Mean")) return Projection::Mean;
    if (name == QLatin1String("Maximum")) return Projection::Maximum;
    return std::nullopt;
}

// Blends the curves of both boundaries, shifts them by the flatten offsets if those apply, cuts
// them to whole rows and finally pulls the pair apart so that top does not lie below bottom.
RowMaps slabRowMaps(const std::vector<SlabTerm>& top, const std::vector<SlabTerm>& bottom, std::int64_t nrows,
                    const ArrayPtr& offsets) {
    if (nrows < 1) throw ValueError(QStringLiteral("a slab needs at least one row, not %1").arg(nrows));
    Shape shape;
    std::vector<double> t = blend(top, shape);
    std::vector<double> b = blend(bottom, shape);
    const auto above1 = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double x) { return x > 1.0; }); };
    if (offsets && (above1(t) || above1(b))) {
        requireMap(offsets, "flatten offset map");
        if (offsets->shape() != shape)
            throw ValueError(QStringLiteral("the offset map of shape %1 does not fit curves of shape %2")
                                 .arg(offsets->shapeText(), qorvex::shapeText(shape)));
        const std::vector<double> off = offsets->toVector<double>();
        for (std::size_t i = 0; i < t.size(); ++i) {
            // A non-finite offset counts as no shift, so the point keeps its blended depth.
            t[i] = finiteOrZero(t[i] + finiteOrZero(off[i]));
            b[i] = finiteOrZero(b[i] + finiteOrZero(off[i]));
        }
    }
    const double last = static_cast<double>(nrows - 1);
    // The row maps are Int32, so the last row is capped at what that type holds.
    const auto lastRow = static_cast<std::int32_t>(std::min<std::int64_t>(nrows - 1, std::numeric_limits<std::int32_t>::max()));
    ArrayBuilder topOut(DType::Int32, shape, Buffer::Uninitialized{});
    ArrayBuilder bottomOut(DType::Int32, shape, Buffer::Uninitialized{});
    std::int32_t* to = topOut.data<std::int32_t>();
    std::int32_t* bo = bottomOut.data<std::int32_t>();
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto ti = static_cast<std::int32_t>(std::clamp(t[i], 0.0, last));
        const auto bi = static_cast<std::int32_t>(std::clamp(b[i], 0.0, last));
        // A top above the bottom moves up one row, otherwise it is set to the bottom: rows 10 and
        // 20 give top 9, while 20 and 15 give top 15. The clamp keeps a top at row 0 where it is.
        const std::int32_t newTop = std::clamp<std::int32_t>(ti >= bi ? bi : ti - 1, 0, lastRow);
        to[i] = newTop;
        // Compared with the moved top, not the original one. Equal rows 15 and 15 become 15 and
        // 16; at the last row the clamp leaves both equal, a slab one row thick.
        bo[i] = std::clamp<std::int32_t>(bi <= newTop ? bi + 1 : bi, 0, lastRow);
    }
    return {std::move(topOut).finish(), std::move(bottomOut).finish()};
}

// Returns raw means or maxima as float32, frames x A-scans, without scaling. The buffer may start
// uninitialized because allFrames covers the whole map.
ArrayPtr projectSlab(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom, Projection kind) {
    const NdArray& v = requireProjectable(volume);
    const std::int64_t F = v.dim(0), R = v.dim(1), A = v.dim(2);
    std::vector<std::int32_t> lo, hi;
    rowRange(top, bottom, F, R, A, lo, hi);
    ArrayBuilder out(DType::Float32, {F, A}, Buffer::Uninitialized{});
    if (F * A > 0) runProjection(v, lo, hi, allFrames(F), kind, out.data<float>());
    return std::move(out).finish();
}

ArrayPtr scaleTo255(const ArrayPtr& array) {
    if (!array) throw ValueError(QStringLiteral("no array to scale"));
    const ArrayPtr f = array->dtype() == DType::Float32 ? array->contiguous() : array->astype(DType::Float32);
    return scaled(f->origin<float>(), f->shape());
}

// Compares the new row ranges with those of the previous call, projects just the frames that
// differ into m_raw and rescales the whole map. Calls therefore depend on the state left by the
// one before.
ArrayPtr SlabProjector::project(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom, Projection kind) {
    const NdArray& v = requireProjectable(volume);
    const std::int64_t F = v.dim(0), R = v.dim(1), A = v.dim(2);
    std::vector<std::int32_t> lo, hi;
    rowRange(top, bottom, F, R, A, lo, hi);
    const auto n = static_cast<std::size_t>(F * A);
    // The cache counts only for the same living volume, the same projection kind and the same map
    // size. The serial is compared rather than an address, and m_volume itself does not keep the
    // volume alive.
    const bool same = !m_volume.expired() && m_serial == v.serial() && m_kind == kind && m_result &&
                      m_lo.size() == n && m_raw.size() == n;
    std::vector<std::int64_t> frames;
    if (same) {
        for (std::int64_t f = 0; f < F; ++f) {
            const auto at = static_cast<std::ptrdiff_t>(f * A);
            // The ranges compared are already clamped and ordered, so edits without effect, such
            // as a top moving from row -3 to row 0, cost no projection.
            if (!std::equal(lo.begin() + at, lo.begin() + at + A, m_lo.begin() + at) ||
                !std::equal(hi.begin() + at, hi.begin() + at + A, m_hi.begin() + at))
                frames.push_back(f);
        }
    } else {
        frames = allFrames(F);
        m_raw.assign(n, 0.0f);
        // Without this reset an old picture could pass the `frames.empty() && m_result` test below
        // when the new volume has no frames.
        m_result.reset();
    }
    m_volume = volume;
    m_serial = v.serial();
    m_kind = kind;
    m_lastComputed = static_cast<std::int64_t>(frames.size());
    if (!frames.empty() && n > 0) runProjection(v, lo, hi, frames, kind, m_raw.data());
    // Stored after the projection, which still reads lo and hi; moving them earlier would leave it
    // with empty vectors.
    m_lo = std::move(lo);
    m_hi = std::move(hi);
    if (frames.empty() && m_result) return m_result;
    // The scaling uses the range of the whole map, so one changed frame can alter the grey values
    // of the others. That is why m_raw is kept unscaled and scaled in full.
    m_result = scaled(m_raw.data(), {F, A});
    return m_result;
}

// Dropping m_result is enough to force a full projection next time, which is why m_kind can stay
// as it is; the rest frees memory and clears the counters.
void SlabProjector::reset() {
    m_volume.reset();
    m_serial = 0;
    m_lo.clear();
    m_hi.clear();
    m_raw.clear();
    m_result.reset();
    m_lastComputed = 0;
}

ArrayPtr heightMap(const ArrayPtr& curve, double n0, const ArrayPtr& offset) {
    // Needed before curve->shape() is read in the next line, although heightsInto repeats the
    // check.
    requireMap(curve, "boundary curve");
    ArrayBuilder out(DType::Float64, curve->shape(), Buffer::Uninitialized{});
    heightsInto(curve, n0, offset, out.data<double>());
    return std::move(out).finish();
}

ArrayPtr layerImage(const ArrayPtr& curve, double n0, const ArrayPtr& offset) {
    requireMap(curve, "boundary curve");
    // A boundary never traced is all zeros: a flat layer, whose picture is
    // uniform (or NaN without a frame depth) without reading the map.
    if (curve->knownZeros()) {
        // Depth 0 is not above 1, so the offset would not apply either: heights are n0 throughout,
        // and scaleInto maps a range of one value to 0.
        if (std::isfinite(n0)) return NdArray::zeros(DType::Float32, curve->shape());
        return NdArray::full<float>(curve->shape(), std::numeric_limits<float>::quiet_NaN());
    }
    ArrayBuilder out(DType::Float32, curve->shape(), Buffer::Uninitialized{});
    float* heights = out.data<float>();
    heightsInto(curve, n0, offset, heights);
    // Scaling in place works because scaleInto finds the range in a first pass and then reads each
    // value before overwriting it.
    scaleInto(heights, heights, shapeSize(curve->shape()));
    return std::move(out).finish();
}

// With n = 3 and side = 6, pixels 0 to 5 read sources 0, 0, 1, 1, 2, 2. Pixels outside the square
// are clamped to its edge.
std::int64_t squareSource(std::int64_t pixel, std::int64_t n, std::int64_t side) {
    if (n < 1 || side < 1) throw ValueError(QStringLiteral("square indices need positive sizes"));
    const std::int64_t p = std::clamp<std::int64_t>(pixel, 0, side - 1);
    // The source under the centre p + 0.5 of the pixel, in whole numbers:
    // floor((p + 0.5) * n / side).
    return std::min((2 * p + 1) * n / (2 * side), n - 1);
}

std::vector<std::int64_t> squareIndices(std::int64_t n, std::int64_t side) {
    if (n < 1 || side < 1) throw ValueError(QStringLiteral("square indices need positive sizes"));
    std::vector<std::int64_t> idx(static_cast<std::size_t>(side));
    for (std::int64_t p = 0; p < side; ++p) idx[static_cast<std::size_t>(p)] = squareSource(p, n, side);
    return idx;
}

ArrayPtr nearestSquareUpsample(const ArrayPtr& image) {
    // Null, other ranks, square and empty images come back as the same pointer, so the result may
    // share its data with the input.
    if (!image || (image->ndim() != 2 && image->ndim() != 3)) return image;
    const std::int64_t h = image->dim(0), w = image->dim(1);
    if (h == w || h == 0 || w == 0) return image;
    // The longer side maps onto itself and just the shorter one repeats: a 2 x 4 image becomes 4 x
    // 4 with source rows 0, 0, 1, 1 and columns 0 to 3.
    const std::int64_t side = std::max(h, w);
    const std::int64_t channels = image->ndim() == 3 ? image->dim(2) : 1;
    const std::vector<std::int64_t> rows = squareIndices(h, side);
    const std::vector<std::int64_t> cols = squareIndices(w, side);
    Shape shape{side, side};
    if (image->ndim() == 3) shape.push_back(channels);
    ArrayBuilder out(image->dtype(), shape, Buffer::Uninitialized{});
    if (shapeSize(shape) == 0) return std::move(out).finish();
    const auto& st = image->strides();
    // A 2-D image is handled as one channel; its channel index stays 0, so the stride has no
    // effect.
    const std::int64_t channelStride = image->ndim() == 3 ? st[2] : 0;
    visitDType(image->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* base = image->origin<T>();
        // Output rows do not overlap, so threads can fill them without locking. The parallel
        // threshold is 2^18 elements, which a 512 x 512 single-channel image just reaches.
        T* dst = out.data<T>();
#pragma omp parallel for schedule(static) if (side * side * channels >= (std::int64_t{1} << 18))
        for (std::int64_t r = 0; r < side; ++r) {
            const T* src = base + rows[static_cast<std::size_t>(r)] * st[0];
            T* o = dst + r * side * channels;
            for (std::int64_t c = 0; c < side; ++c) {
                const T* p = src + cols[static_cast<std::size_t>(c)] * st[1];
                for (std::int64_t k = 0; k < channels; ++k) o[c * channels + k] = p[k * channelStride];
            }
        }
    });
    return std::move(out).finish();
}

}  // namespace qorvex::enface

namespace qorvex {

// Stateless path: projects the whole volume on each call and keeps nothing for the next one,
// unlike SlabProjector::project.
ArrayPtr DataProcessing::generate_enface_image(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom,
                                               const QString& proj_type) {
    const auto kind = enface::projectionFromName(proj_type);
    if (!kind) throw ValueError(QStringLiteral("unknown projection '%1' (Mean or Maximum)").arg(proj_type));
    return enface::scaleTo255(enface::projectSlab(volume, top, bottom, *kind));
}

}  // namespace qorvex
