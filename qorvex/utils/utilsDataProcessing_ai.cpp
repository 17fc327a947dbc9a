// The array work around the AI segmentation: nearest resampling, grey
// scaling, the depth crop of the model input and the rescaling of curve sets.

#include "utilsDataProcessing.h"
#include "utilsDataProcessing_kernels.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qorvex {

namespace {

// Source index of output index i for a resampling from n to m elements:
// centre-aligned, floor((i + 0.5) * n / m), clamped.
std::vector<std::int64_t> nearestIndex(std::int64_t n, std::int64_t m) {
    // From 4 to 2 elements this gives {1, 3}, from 2 to 4 it gives {0, 0, 1, 1}. Both lengths must
    // be at least 1, which resize_3d checks.
    std::vector<std::int64_t> idx(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i)
        idx[static_cast<std::size_t>(i)] = std::min<std::int64_t>(
            n - 1, static_cast<std::int64_t>(std::floor((static_cast<double>(i) + 0.5) * static_cast<double>(n) / static_cast<double>(m))));
    return idx;
}

// `i` counts on across the runs, so `out` is filled without gaps whatever the strides of `a`. A
// `span` of 0 is the caller's sign that there is no range to scale by.
template <class T> void mapGrey(const NdArray& a, float* out, double lo, double span) {
    std::int64_t i = 0;
    forEachRun<T>(a, [&](const T* p, std::int64_t stride, std::int64_t n) {
        for (std::int64_t j = 0; j < n; ++j, ++i) {
            const double v = static_cast<double>(p[j * stride]);
            // With lo 10 and span 40, a value of 30 gives 0.5 and 60 is clipped to 1. NaN passes
            // through the clamp because both of its comparisons are false; the other branch has to
            // keep it explicitly.
            out[i] = span > 0 ? static_cast<float>(std::clamp((v - lo) / span, 0.0, 1.0))
                              : (std::isnan(v) ? std::nanf("") : 0.f);
        }
    });
}

}  // namespace

// Maps and volumes share one loop: a map is treated as a volume of one frame and gets its two axes
// back at the end. The source indices are worked out once per axis, so the loop only looks them
// up.
ArrayPtr DataProcessing::resize_3d(const ArrayPtr& array, const Shape& shape, int order) {
    if (order != 0) throw ValueError(QStringLiteral("only order 0 (nearest) resampling is supported, not %1").arg(order));
    if (!array || (array->ndim() != 2 && array->ndim() != 3))
        throw ValueError(QStringLiteral("resize_3d needs a 2-D or 3-D array"));
    if (static_cast<int>(shape.size()) != array->ndim())
        throw ValueError(QStringLiteral("resize_3d: shape %1 does not fit an array of %2 axes")
                             .arg(shapeText(shape))
                             .arg(array->ndim()));
    for (std::size_t d = 0; d < shape.size(); ++d)
        if (shape[d] < 1 || array->shape()[d] < 1)
            throw ValueError(QStringLiteral("resize_3d: cannot resample %1 to %2").arg(array->shapeText(), shapeText(shape)));
    // A copy even when nothing changes, so that the caller gets an array of its own as in the
    // other case.
    if (array->shape() == shape) return array->copy();
    const bool flat = array->ndim() == 2;
    const ArrayPtr src = flat ? array->reshape({1, array->dim(0), array->dim(1)}) : array;
    const Shape out3 = flat ? Shape{1, shape[0], shape[1]} : shape;
    const auto fi = nearestIndex(src->dim(0), out3[0]);
    const auto ri = nearestIndex(src->dim(1), out3[1]);
    const auto ai = nearestIndex(src->dim(2), out3[2]);
    ArrayBuilder out(src->dtype(), out3, Buffer::Uninitialized{});
    visitDType(src->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The strides are added to a typed pointer, so they count elements, not bytes.
        const T* base = src->template origin<T>();
        const auto& st = src->strides();
        T* dst = out.template data<T>();
#pragma omp parallel for collapse(2) schedule(static)
        for (std::int64_t f = 0; f < out3[0]; ++f)
            for (std::int64_t r = 0; r < out3[1]; ++r) {
                const T* row = base + fi[static_cast<std::size_t>(f)] * st[0] + ri[static_cast<std::size_t>(r)] * st[1];
                // Each pair (f, r) writes its own output row, so the threads need no locking.
                T* o = dst + (f * out3[1] + r) * out3[2];
                for (std::int64_t a = 0; a < out3[2]; ++a) o[a] = row[ai[static_cast<std::size_t>(a)] * st[2]];
            }
    });
    const ArrayPtr result = std::move(out).finish();
    return flat ? result->reshape(shape) : result;
}

ArrayPtr DataProcessing::mat2gray(const ArrayPtr& array, std::optional<std::pair<double, double>> limits) {
    if (!array) throw ValueError(QStringLiteral("mat2gray needs an array"));
    double lo = 0, hi = 0;
    if (limits) {
        lo = limits->first;
        hi = limits->second;
    } else {
        // When no value is found, lo and hi both stay 0 and the span below becomes 0.
        const MinMax mm = nanMinMax(*array);
        if (mm.found) lo = mm.min, hi = mm.max;
    }
    ArrayBuilder out(DType::Float32, array->shape(), Buffer::Uninitialized{});
    // Equal or reversed limits and a difference that is not finite all end as span 0, which
    // mapGrey turns into zeros instead of dividing.
    const double span = std::isfinite(hi - lo) && hi > lo ? hi - lo : 0.0;
    visitDType(array->dtype(), [&](auto tag) { mapGrey<typename decltype(tag)::type>(*array, out.data<float>(), lo, span); });
    return std::move(out).finish();
}

// Each sampled place votes for a first tissue row and a brightest row; the trimmed extremes of
// these votes, widened by margins, give the range, which is then grown to the minimum height if it
// is too short.
std::pair<ArrayPtr, std::pair<int, int>> DataProcessing::crop_for_segmentation(const ArrayPtr& grey,
                                                                              const SegmentationCropOptions& options) {
    const NdArray& v = dataprocessing::requireVolume(grey, "input");
    if (v.size() == 0) throw ValueError(QStringLiteral("the volume %1 holds no voxel").arg(v.shapeText()));
    if (options.min_height < 1) throw ValueError(QStringLiteral("min_height must be positive"));
    const std::int64_t F = v.dim(0), R = v.dim(1), A = v.dim(2);
    // Never more than R, so that `R - height` in the clamp below cannot become negative.
    const std::int64_t height = std::min<std::int64_t>(R, options.min_height);

    // The tissue of sampled A-scans: from the first row well above the
    // background to the brightest row (the RPE), with room above for the
    // vitreous boundary and below for the choroid.
    const std::int64_t fStep = std::max<std::int64_t>(1, F / 32), aStep = std::max<std::int64_t>(1, A / 64);
    // One entry per sampled place that shows contrast. They are sorted separately later, so after
    // that entry i of one no longer belongs to entry i of the other.
    std::vector<std::int64_t> tops, peaks;
    // Used for measuring only; the result is cut from `grey` and keeps its element type.
    ArrayPtr f32 = grey->dtype() == DType::Float32 ? grey : grey->astype(DType::Float32);
    const float* base = f32->origin<float>();
    const auto& st = f32->strides();
    std::vector<double> col(static_cast<std::size_t>(R));
    for (std::int64_t f = 0; f < F; f += fStep)
        for (std::int64_t a = 0; a < A; a += aStep) {
            // Mean of a few neighbouring A-scans, then a 5-row box.
            const std::int64_t a1 = std::min(A, a + 4);
            for (std::int64_t r = 0; r < R; ++r) {
                double s = 0;
                for (std::int64_t b = a; b < a1; ++b) {
                    const float x = base[f * st[0] + r * st[1] + b * st[2]];
                    // A voxel that is not finite counts as 0 and still takes part in the divisor,
                    // so one NaN cannot spoil the whole column.
                    s += std::isfinite(x) ? x : 0.0;
                }
                col[static_cast<std::size_t>(r)] = s / static_cast<double>(a1 - a);
            }
            std::vector<double> sm(static_cast<std::size_t>(R));
            double lo = 1e300, hi = -1e300;
            std::int64_t peak = 0;
            for (std::int64_t r = 0; r < R; ++r) {
                double s = 0;
                int n = 0;
                // The box is cut off at the ends of the column, so row 0 is the mean of rows 0 to
                // 2; `n` counts the rows really summed.
                for (std::int64_t q = std::max<std::int64_t>(0, r - 2); q <= std::min(R - 1, r + 2); ++q, ++n)
                    s += col[static_cast<std::size_t>(q)];
                sm[static_cast<std::size_t>(r)] = s / n;
                lo = std::min(lo, s / n);
                if (s / n > hi) hi = s / n, peak = r;
            }
            // A column without contrast says nothing about the tissue and casts no vote.
            if (!(hi > lo)) continue;
            // With a darkest row of 10 and a brightest of 110, the tissue begins at the first row
            // above 40. The brightest row itself passes, so the search finds a row no deeper than
            // the peak.
            const double threshold = lo + 0.3 * (hi - lo);
            const auto first = std::find_if(sm.begin(), sm.end(), [&](double x) { return x > threshold; });
            tops.push_back(first - sm.begin());
            peaks.push_back(peak);
        }
    // The whole depth stands when no sampled place shows contrast.
    std::int64_t top = 0, bottom = R;
    if (!tops.empty()) {
        std::sort(tops.begin(), tops.end());
        std::sort(peaks.begin(), peaks.end());
        // Drops the outermost 2 percent of the votes on each side: of 1000, the 20 smallest tops
        // and the 20 deepest peaks are passed over. With fewer than 50 votes nothing is dropped,
        // and these are the plain minimum and maximum.
        const std::int64_t tissueTop = tops[tops.size() / 50];
        const std::int64_t tissueBottom = peaks[peaks.size() - 1 - peaks.size() / 50];
        // Margins grow with the depth but have a floor: 1024 rows give 61 above and 123 below, 300
        // rows give 24 and 48.
        const std::int64_t above = std::max<std::int64_t>(24, std::llround(0.06 * static_cast<double>(R)));
        const std::int64_t below = std::max<std::int64_t>(48, std::llround(0.12 * static_cast<double>(R)));
        top = std::max<std::int64_t>(0, tissueTop - above);
        // The two bounds come from separately trimmed lists, so the deeper one is taken to keep
        // the range from turning over.
        bottom = std::min(R, std::max(tissueBottom, tissueTop) + below);
        // A known baseline can only move the bottom deeper, never up; one outside the volume is
        // ignored.
        if (options.is_flatten && options.flatten_baseline && *options.flatten_baseline >= 0 && *options.flatten_baseline < R)
            bottom = std::min(R, std::max(bottom, *options.flatten_baseline + below));
    }
    // Grows the range around its centre and shifts it back inside the volume. For 1024 rows,
    // height 416 and range 100 to 300, the centre 200 would put the top at -8; it becomes 0 and
    // the bottom 416.
    if (bottom - top < height) {
        const std::int64_t centre = (top + bottom) / 2;
        top = std::clamp<std::int64_t>(centre - height / 2, 0, R - height);
        bottom = top + height;
    }
    // Rows of the crop count from `top`, so the caller must add it to get back to rows of the full
    // volume.
    return {grey->slice(1, top, bottom), {static_cast<int>(top), static_cast<int>(bottom)}};
}

CurveSetPtr DataProcessing::resize_curve_data(const CurveSetPtr& set, const VolumeSize& size) {
    if (!set) throw ValueError(QStringLiteral("resize_curve_data needs a curve set"));
    if (size[0] < 1 || size[1] < 1 || size[2] < 1)
        throw ValueError(QStringLiteral("resize_curve_data: invalid volume size (%1, %2, %3)").arg(size[0]).arg(size[1]).arg(size[2]));
    // New curves go into the clone, so a curve refused halfway through leaves no partly resized
    // `set` behind.
    auto out = set->clone();
    for (auto& [name, curve] : out->curves) {
        if (!curve || curve->ndim() != 2 || curve->size() == 0)
            throw ValueError(QStringLiteral("the curve '%1' is not a frames x A-scans array").arg(name));
        const std::int64_t F = curve->dim(0), A = curve->dim(1), G = size[0], B = size[2];
        // A curve already on the grid keeps its element type; the resampled ones become float64.
        if (F == G && A == B) continue;
        // Bilinear, centre-aligned; NaN stays a gap wherever it takes part.
        const std::vector<double> v = curve->toVector<double>();
        ArrayBuilder res(DType::Float64, {G, B}, Buffer::Uninitialized{});
        double* o = res.data<double>();
        const auto axis = [](std::int64_t i, std::int64_t n, std::int64_t m, std::int64_t& i0, double& w) {
            // Positions beyond the first or last centre are held at the edge, not extrapolated.
            // From 4 to 2 elements, i = 0 gives x = 0.5, halfway between elements 0 and 1; from 2
            // to 4, i = 0 gives -0.25, clamped to 0.
            const double x = std::clamp((static_cast<double>(i) + 0.5) * static_cast<double>(n) / static_cast<double>(m) - 0.5, 0.0,
                                        static_cast<double>(n - 1));
            i0 = std::min<std::int64_t>(static_cast<std::int64_t>(x), n - 1);
            w = x - static_cast<double>(i0);
        };
        for (std::int64_t g = 0; g < G; ++g) {
            std::int64_t f0;
            double wf;
            axis(g, F, G, f0, wf);
            // On the last frame the neighbour is the frame itself, which keeps the read inside the
            // array.
            const std::int64_t f1 = std::min(f0 + 1, F - 1);
            for (std::int64_t b = 0; b < B; ++b) {
                std::int64_t a0;
                double wa;
                axis(b, A, B, a0, wa);
                const std::int64_t a1 = std::min(a0 + 1, A - 1);
                // Blends along the A-scans within each of the two frames first, then between the
                // frames. A NaN neighbour counts even at weight 0, since 0 * NaN is NaN.
                const double top = v[static_cast<std::size_t>(f0 * A + a0)] * (1 - wa) + v[static_cast<std::size_t>(f0 * A + a1)] * wa;
                const double bot = v[static_cast<std::size_t>(f1 * A + a0)] * (1 - wa) + v[static_cast<std::size_t>(f1 * A + a1)] * wa;
                o[g * B + b] = top * (1 - wf) + bot * wf;
            }
        }
        curve = std::move(res).finish();
    }
    // Nearest neighbour here, unlike the curves, because offsets are whole rows: blending 3 and 4
    // would give a shift of 3.5.
    if (out->flatten_offset && out->flatten_offset->ndim() == 2 &&
        (out->flatten_offset->dim(0) != size[0] || out->flatten_offset->dim(1) != size[2]))
        out->flatten_offset = resize_3d(out->flatten_offset, {size[0], size[2]}, 0);
    if (!out->volume_size) out->volume_size = size;
    return out;
}

}  // namespace qorvex
