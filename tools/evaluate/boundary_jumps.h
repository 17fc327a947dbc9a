#pragma once
// What a grader rejects in found boundaries where no trace tells the truth:
// jumps between neighbouring A-scans of a B-scan, and boundaries out of
// their anatomical order.

#include "qorvex/core/curveset.h"

#include <array>
#include <cstdint>

namespace strataview::evaluation {

// Rows a boundary may move between neighbouring A-scans before it counts as
// a jump.
inline constexpr double kJumpRows = 10.0;

class BoundaryJumps {
public:
    // Adds every B-scan of `found` (fourteen curves of frames x A-scans).
    void add(const qorvex::CurveSet& found);

    // Share of neighbouring A-scan pairs whose boundary k moves more than
    // kJumpRows rows, and the largest move.
    double share(int k) const;
    double worst(int k) const { return m_worst[static_cast<std::size_t>(k)]; }
    // A-scans where a boundary lies above the one before it.
    std::int64_t outOfOrder() const { return m_outOfOrder; }

private:
    std::array<std::int64_t, 14> m_pairs{}, m_jumps{};
    std::array<double, 14> m_worst{};
    std::int64_t m_outOfOrder = 0;
};

}  // namespace strataview::evaluation
