// Automatic depth region of interest.
//
// One pass over the volume gives the mean intensity of every depth row (over
// all frames and A-scans, non-finite voxels skipped; summarizeFinite). That depth profile,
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

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qorvex {

namespace {

constexpr double kBandFraction = 0.05;
constexpr double kMarginFraction = 0.03;
constexpr int kMinMargin = 2;
constexpr double kMinContrastToJitter = 8.0;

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
    return roi_of_depth_profile(summarizeFinite(v, 1).profileMean());
}

std::pair<int, int> DataProcessing::roi_of_depth_profile(const std::vector<double>& rowMeans) {
    if (std::all_of(rowMeans.begin(), rowMeans.end(), [](double m) { return std::isnan(m); }))
        throw ValueError(QStringLiteral("the volume holds no finite voxel"));

    const auto profile = smoothed(rowMeans);
    double bg = std::numeric_limits<double>::infinity(), peak = -bg;
    for (double m : profile)
        if (!std::isnan(m)) {
            bg = std::min(bg, m);
            peak = std::max(peak, m);
        }
    const double contrast = peak - bg;
    if (!(contrast > 0) || contrast <= kMinContrastToJitter * jitter(rowMeans))
        throw ValueError(QStringLiteral("no bright band above the background (depth profile %1 to %2)")
                             .arg(pyFloatStr(bg), pyFloatStr(peak)));

    const double threshold = bg + kBandFraction * contrast;
    const auto rows = static_cast<std::int64_t>(rowMeans.size());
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
