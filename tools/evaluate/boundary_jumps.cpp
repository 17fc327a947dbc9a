/*
 * Gathers, over repeated add calls, how often and how far each of the fourteen boundaries jumps
 * between neighbouring A-scans of a frame, and how often one lies above its predecessor. share
 * turns the running counts into a fraction.
 */
#include "boundary_jumps.h"

#include "qorvex/core/errors.h"

#include <cmath>
#include <vector>

namespace strataview::evaluation {

using namespace qorvex;

void BoundaryJumps::add(const CurveSet& found) {
    std::vector<double> above;
    for (int k = 0; k < 14; ++k) {
        const ArrayPtr curve = found.curve(boundaryKeys()[k]);
        if (!curve || curve->ndim() != 2) throw ValueError(QStringLiteral("no curve %1").arg(boundaryKeys()[k]));
        const std::int64_t frames = curve->dim(0), width = curve->dim(1);
        const std::vector<double> rows = curve->toVector<double>();
        const auto i = static_cast<std::size_t>(k);
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t a = 1; a < width; ++a) {
                const double step = std::abs(rows[static_cast<std::size_t>(f * width + a)] - rows[static_cast<std::size_t>(f * width + a - 1)]);
                ++m_pairs[i];
                m_jumps[i] += step > kJumpRows;
                m_worst[i] = std::max(m_worst[i], step);
            }
        // Empty for the first boundary, which has no predecessor. Smaller rows lie higher, and
        // equal rows are in order.
        if (!above.empty() && above.size() == rows.size())
            for (std::size_t j = 0; j < rows.size(); ++j) m_outOfOrder += rows[j] < above[j];
        above = rows;
    }
}

double BoundaryJumps::share(int k) const {
    const auto i = static_cast<std::size_t>(k);
    // Without any pair the share is NaN, not zero.
    return m_pairs[i] ? static_cast<double>(m_jumps[i]) / static_cast<double>(m_pairs[i]) : std::nan("");
}

}  // namespace strataview::evaluation
