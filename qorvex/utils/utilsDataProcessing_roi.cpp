// Automatic depth region of interest.
//
// One pass over the volume gives the mean intensity of every depth row (over
// all frames and A-scans, non-finite voxels skipped). That depth profile,
// smoothed over about 1 % of the rows, is the basis: its lowest level is the
// background, its highest the tissue.
// The tissue band runs from the first to the last row that rises above the
// background by kBandFraction of that contrast, and the result is that band
// widened by kMarginFraction of the rows on both sides. A profile whose
// contrast is small against its own row-to-row jitter (kMinContrastToJitter
// times the median step between neighbouring rows, which is what noise alone
// produces) has no bright band: ValueError.

#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/utils/utilsDataProcessing_kernels.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace qorvex {

namespace {

constexpr double kBandFraction = 0.05;
constexpr double kMarginFraction = 0.03;
constexpr int kMinMargin = 2;
constexpr double kMinContrastToJitter = 8.0;
constexpr std::int64_t kParallelVoxels = std::int64_t{1} << 18;

// Exact integer sums for small integer types, doubles otherwise.
template <class T>
using SumType = std::conditional_t<std::is_integral_v<T> && sizeof(T) <= 4, std::int64_t, double>;

template <class T> struct Profile {
    std::vector<SumType<T>> sum;
    std::vector<std::int64_t> count;

    explicit Profile(std::int64_t rows) : sum(static_cast<std::size_t>(rows)), count(static_cast<std::size_t>(rows)) {}

    void merge(const Profile& o) {
        for (std::size_t r = 0; r < sum.size(); ++r) {
            sum[r] += o.sum[r];
            count[r] += o.count[r];
        }
    }
};

// x - x is 0 for a finite value and NaN for NaN and the infinities; this
// form keeps the loops free of branches.
template <class T> bool finite(T v) {
    if constexpr (std::is_floating_point_v<T>) return v - v == T(0);
    else return true;
}

// A run of voxels of one row.
template <class T, bool Unit>
void addRun(const T* p, std::int64_t stride, std::int64_t n, std::int64_t row, Profile<T>& prof) {
    SumType<T> s = 0;
    std::int64_t c = n;
    if constexpr (std::is_floating_point_v<T>) {
        c = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = p[Unit ? i : i * stride];
            const bool ok = finite(v);
            s += ok ? static_cast<double>(v) : 0.0;
            c += ok;
        }
    } else {
        // 8- and 16-bit values are summed in 32-bit chunks with independent
        // lanes, which vectorise far better than one 64-bit sum.
        using Chunk = std::conditional_t<(sizeof(T) <= 2), std::int32_t, SumType<T>>;
        constexpr std::int64_t kChunk = sizeof(T) <= 2 ? 32768 : std::numeric_limits<std::int64_t>::max();
        constexpr int kLanes = 16;
        for (std::int64_t i0 = 0; i0 < n; i0 += kChunk) {
            const std::int64_t i1 = std::min(n, i0 + kChunk);
            Chunk lanes[kLanes] = {};
            std::int64_t i = i0;
            if constexpr (Unit)
                for (; i + kLanes <= i1; i += kLanes)
                    for (int k = 0; k < kLanes; ++k) lanes[k] += static_cast<Chunk>(p[i + k]);
            for (; i < i1; ++i) lanes[0] += static_cast<Chunk>(p[Unit ? i : i * stride]);
            for (int k = 0; k < kLanes; ++k) s += lanes[k];
        }
    }
    prof.sum[static_cast<std::size_t>(row)] += s;
    prof.count[static_cast<std::size_t>(row)] += c;
}

// A run along depth: voxel i belongs to row i.
template <class T> void addDepthRun(const T* p, std::int64_t stride, std::int64_t n, Profile<T>& prof) {
    for (std::int64_t i = 0; i < n; ++i) {
        const T v = p[i * stride];
        const bool ok = finite(v);
        prof.sum[static_cast<std::size_t>(i)] += ok ? static_cast<SumType<T>>(v) : SumType<T>(0);
        prof.count[static_cast<std::size_t>(i)] += ok;
    }
}

struct DepthProfile {
    std::vector<double> mean;  // NaN for a row without finite voxels
    bool any = false;
};

// The loops follow memory: the axis of the largest stride outermost, the
// smallest innermost, whichever of them is depth.
template <class T> DepthProfile depthProfile(const NdArray& v) {
    std::array<int, 3> ax{0, 1, 2};
    const auto& st = v.strides();
    std::stable_sort(ax.begin(), ax.end(), [&](int a, int b) { return std::abs(st[a]) > std::abs(st[b]); });
    const std::int64_t n0 = v.dim(ax[0]), n1 = v.dim(ax[1]), n2 = v.dim(ax[2]);
    const std::int64_t s0 = st[ax[0]], s1 = st[ax[1]], s2 = st[ax[2]];
    const std::int64_t rows = v.dim(1);
    const T* base = v.origin<T>();

    Profile<T> total(rows);
#pragma omp parallel if (n0 > 1 && v.size() >= kParallelVoxels)
    {
        Profile<T> local(rows);
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < n0; ++i)
            for (std::int64_t j = 0; j < n1; ++j) {
                const T* run = base + i * s0 + j * s1;
                if (ax[2] == 1) addDepthRun<T>(run, s2, n2, local);
                else if (s2 == 1) addRun<T, true>(run, 1, n2, ax[0] == 1 ? i : j, local);
                else addRun<T, false>(run, s2, n2, ax[0] == 1 ? i : j, local);
            }
#pragma omp critical
        total.merge(local);
    }

    DepthProfile out;
    out.mean.resize(static_cast<std::size_t>(rows));
    for (std::size_t r = 0; r < out.mean.size(); ++r) {
        out.mean[r] = total.count[r] ? static_cast<double>(total.sum[r]) / static_cast<double>(total.count[r])
                                     : std::nan("");
        out.any = out.any || total.count[r] > 0;
    }
    return out;
}

// Median absolute step between neighbouring rows that have a mean.
double jitter(const std::vector<double>& profile) {
    std::vector<double> steps;
    for (std::size_t r = 1; r < profile.size(); ++r)
        if (!std::isnan(profile[r]) && !std::isnan(profile[r - 1])) steps.push_back(std::abs(profile[r] - profile[r - 1]));
    if (steps.empty()) return 0.0;
    auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    return *mid;
}

// Centred moving average of the rows that have a mean.
std::vector<double> smoothed(const std::vector<double>& profile) {
    const std::int64_t n = static_cast<std::int64_t>(profile.size());
    const std::int64_t half = n / 200;
    std::vector<double> out(profile.size(), std::nan(""));
    for (std::int64_t r = 0; r < n; ++r) {
        if (std::isnan(profile[r])) continue;
        double s = 0;
        int c = 0;
        for (std::int64_t k = std::max<std::int64_t>(0, r - half); k <= std::min(n - 1, r + half); ++k)
            if (!std::isnan(profile[k])) {
                s += profile[k];
                ++c;
            }
        out[r] = s / c;
    }
    return out;
}

}  // namespace

std::pair<int, int> DataProcessing::calculate_roi(const ArrayPtr& volume) {
    const NdArray& v = dataprocessing::requireVolume(volume, "input");
    if (v.size() == 0) throw ValueError(QStringLiteral("the volume %1 holds no voxel").arg(v.shapeText()));
    const DepthProfile prof = visitDType(v.dtype(), [&](auto tag) { return depthProfile<typename decltype(tag)::type>(v); });
    if (!prof.any) throw ValueError(QStringLiteral("the volume holds no finite voxel"));

    const auto profile = smoothed(prof.mean);
    double bg = std::numeric_limits<double>::infinity(), peak = -bg;
    for (double m : profile)
        if (!std::isnan(m)) {
            bg = std::min(bg, m);
            peak = std::max(peak, m);
        }
    const double contrast = peak - bg;
    if (!(contrast > 0) || contrast <= kMinContrastToJitter * jitter(prof.mean))
        throw ValueError(QStringLiteral("no bright band above the background (depth profile %1 to %2)")
                             .arg(pyFloatStr(bg), pyFloatStr(peak)));

    const double threshold = bg + kBandFraction * contrast;
    const std::int64_t rows = v.dim(1);
    std::int64_t first = -1, last = -1;
    for (std::int64_t r = 0; r < rows; ++r)
        if (profile[static_cast<std::size_t>(r)] > threshold) {
            if (first < 0) first = r;
            last = r;
        }
    const std::int64_t margin =
        std::max<std::int64_t>(kMinMargin, std::llround(kMarginFraction * static_cast<double>(rows)));
    const std::int64_t top = std::max<std::int64_t>(0, first - margin);
    const std::int64_t bottom = std::min(rows, last + 1 + margin);
    return {static_cast<int>(top), static_cast<int>(bottom)};
}

}  // namespace qorvex
