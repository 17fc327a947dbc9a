// The arithmetic behind the panel's pointer and indicator handlers.

#include "StrataPanel/PanelInteraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A double holds each int exactly, so comparing with these bounds loses nothing.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();

}  // namespace

std::optional<int> strata_panel::roundedIndex(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(value);
    // Casting a double outside the int range is undefined, so it is refused first.
    if (r < kIntMin || r > kIntMax) return std::nullopt;
    return static_cast<int>(r);
}

double strata_panel::usableScale(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

std::optional<int> strata_panel::indicatorSlowIndex(double coordinate, double scale, int count) {
    if (!std::isfinite(coordinate)) return std::nullopt;
    scale = usableScale(scale);
    // Coordinate 12 at scale 4 rounds to 3, giving index 2; clamping precedes the cast, so huge
    // coordinates cannot overflow.
    const double k = std::nearbyint(scale != 1.0 ? coordinate / scale : coordinate) - 1.0;
    return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(std::max(count, 1) - 1)));
}
