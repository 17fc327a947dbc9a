/*
 * Finds the first view limit that a shape breaks and returns it as a text for the user, or an
 * empty text if it breaks none.
 */
#include "model/volume_view_limits.h"

namespace strataview {

QString volumeViewProblem(const qorvex::Shape& shape) {
    if (shape.size() != 3) return QStringLiteral("the views show 3-D volumes only");
    // Zero frames would pass here; requireVolume rejects empty axes before it asks.
    if (shape[1] < 2 || shape[2] < 2) return QStringLiteral("the views need at least 2 rows and 2 A-scans");
    const char* axes[] = {"frames", "rows", "A-scans"};
    for (int i = 0; i < 3; ++i)
        if (shape[static_cast<std::size_t>(i)] > kMaxViewSide)
            return QStringLiteral("the views show at most %1 frames, rows and A-scans (it has %2 %3)")
                .arg(kMaxViewSide)
                .arg(shape[static_cast<std::size_t>(i)])
                .arg(QLatin1String(axes[i]));
    return {};
}

}  // namespace strataview
