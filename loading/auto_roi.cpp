#include "loading/auto_roi.h"

#include "loading/loading_log.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <cmath>

namespace strataview::loading {

std::pair<int, int> autoRoi(const qorvex::ArrayPtr& volume) {
    const int rows = static_cast<int>(volume->dim(1));
    const auto range = qorvex::nanMinMax(*volume);
    const double globalMax = range.found ? range.max : std::nan("");
    // An A-scan maximum above 0.6 x the global maximum exists exactly when
    // the global maximum is finite and above 0 (the A-scan holding it).
    if (!std::isfinite(globalMax) || !(globalMax > 0.6 * globalMax)) {
        qCWarning(lcLoading, "Auto ROI: insufficient bright pixels for surface fitting (max=%s), using full height",
                  qUtf8Printable(qorvex::pyFloatStr(globalMax)));
        return {0, rows};
    }
    try {
        // Loaded volumes are immutable and may be shared with the host's
        // workspace, so non-finite voxels are cleaned in a copy.
        const qorvex::ArrayPtr cleaned =
            qorvex::hasNonFinite(*volume) ? qorvex::replaceNonFinite(*volume, 0.0) : volume;
        return qorvex::DataProcessing::calculate_roi(cleaned);
    } catch (const qorvex::ValueError& e) {
        qCWarning(lcLoading, "Auto ROI: calculate_roi failed (%s), using full height", e.what());
        return {0, rows};
    }
}

}  // namespace strataview::loading
