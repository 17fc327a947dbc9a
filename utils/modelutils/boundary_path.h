#pragma once
// One boundary of one B-scan as the cheapest path across its A-scans.
//
// Placing boundary k at row t of an A-scan (rows above t inside classes
// 0..k, rows from t on beyond k) costs, over the rows, the part of each row
// the network puts on the other side: the expected class of row r beyond k,
// clamped to 0..1, for rows above t, and the rest for rows from t on. A
// path moves at most kMaxStep rows from one A-scan to the next and pays
// kStepCost for every row it moves beyond kFreeStep, so a boundary follows
// the anatomy's slopes but never jumps to a stray patch of the wrong class,
// and an A-scan whose classes are unclear follows its neighbours. The path
// never lies above the boundary before it.

#include <cstdint>
#include <vector>

namespace strataview {

// Rows a boundary may move between neighbouring A-scans (its place between
// rows adds at most one more).
inline constexpr std::int32_t kMaxStep = 9;
// Rows it moves at no cost: the slopes of the anatomy.
inline constexpr std::int32_t kFreeStep = 2;
// Cost of one row of movement beyond them, in rows of misplaced class.
inline constexpr float kStepCost = 1.0f;

class BoundaryPath {
public:
    // `level`: the expected classes of one B-scan in fixed point
    // (LEVEL_SCALE), A-scan by A-scan (A-scans x rows). `floor` (A-scans)
    // holds the rows of the boundary above, all 0 for the first boundary.
    // `rows` receives, per A-scan, the first row beyond class k, `height`
    // when the boundary lies below the B-scan.
    void trace(const std::uint16_t* level, std::int64_t height, std::int64_t width, int k,
               const std::int32_t* floor, std::int32_t* rows);

private:
    // out[t]: the least of in[u] + perRow * |t - u| over |t - u| <= reach;
    // at[t]: its u.
    void slidingLeast(const float* in, std::int64_t n, std::int64_t reach, float perRow, float* out, std::int16_t* at);

    std::vector<float> m_cost, m_total, m_near, m_next;
    std::vector<std::int16_t> m_from, m_nearest;
    std::vector<std::int32_t> m_window;
};

}  // namespace strataview
