#include "loading/auto_roi.h"

#include "loading/loading_log.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <cmath>

namespace strataview::loading {

namespace {

std::pair<int, int> fullHeight(int rows, double globalMax) {
    qCWarning(lcLoading, "Auto ROI: insufficient bright pixels for surface fitting (max=%s), using full height",
              qUtf8Printable(qorvex::pyFloatStr(globalMax)));
    return {0, rows};
}

// `globalMax`: the nan-aware maximum of the volume whose depth profile `s` has.
std::pair<int, int> roiOf(const qorvex::FiniteSummary& s, double globalMax) {
    const int rows = static_cast<int>(s.profileSum.size());
    // An A-scan maximum above 0.6 x the global maximum exists exactly when
    // the global maximum is finite and above 0 (the A-scan holding it).
    if (!std::isfinite(globalMax) || !(globalMax > 0.6 * globalMax)) return fullHeight(rows, globalMax);
    try {
        return qorvex::DataProcessing::roi_of_depth_profile(s.profileMean());
    } catch (const qorvex::ValueError& e) {
        qCWarning(lcLoading, "Auto ROI: calculate_roi failed (%s), using full height", e.what());
        return {0, rows};
    }
}

}  // namespace

std::pair<int, int> autoRoi(const qorvex::FiniteSummary& s) {
    return roiOf(s, s.finite.found ? s.finite.max : std::nan(""));
}

std::pair<int, int> autoRoi(const qorvex::ArrayPtr& volume) {
    const qorvex::FiniteSummary s = qorvex::summarizeFinite(*volume, 1);
    if (s.nonFinite == 0) return autoRoi(s);
    // The global maximum counts infinities; an infinite or missing one gives
    // the full height.
    const qorvex::MinMax all = qorvex::nanMinMax(*volume);
    if (!all.found || !std::isfinite(all.max))
        return fullHeight(static_cast<int>(volume->dim(1)), all.found ? all.max : std::nan(""));
    // Loaded volumes are immutable and may be shared with the host's
    // workspace, so non-finite voxels are cleaned in a copy.
    return roiOf(qorvex::summarizeFinite(*qorvex::replaceNonFinite(*volume, 0.0, 0.0, 0.0), 1), all.max);
}

}  // namespace strataview::loading
