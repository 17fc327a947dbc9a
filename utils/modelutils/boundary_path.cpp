#include "boundary_path.h"

#include "model_utils.h"

#include <algorithm>
#include <limits>

namespace strataview {

namespace {

constexpr float kUnreachable = std::numeric_limits<float>::max() / 4;

}  // namespace

void BoundaryPath::slidingLeast(const float* in, std::int64_t n, std::int64_t reach, float perRow, float* out,
                                std::int16_t* at) {
    // Rows at or above t, then rows at or below t, each by a queue of
    // increasing in[u] -/+ perRow * u over the window.
    std::int32_t* queue = m_window.data();
    std::int64_t head = 0, tail = 0;
    const auto above = [&](std::int64_t u) { return in[u] - perRow * static_cast<float>(u); };
    for (std::int64_t t = 0; t < n; ++t) {
        while (tail > head && above(queue[tail - 1]) >= above(t)) --tail;
        queue[tail++] = static_cast<std::int32_t>(t);
        if (queue[head] < t - reach) ++head;
        out[t] = above(queue[head]) + perRow * static_cast<float>(t);
        at[t] = static_cast<std::int16_t>(queue[head]);
    }
    head = tail = 0;
    const auto below = [&](std::int64_t u) { return in[u] + perRow * static_cast<float>(u); };
    for (std::int64_t t = n - 1; t >= 0; --t) {
        while (tail > head && below(queue[tail - 1]) >= below(t)) --tail;
        queue[tail++] = static_cast<std::int32_t>(t);
        if (queue[head] > t + reach) ++head;
        const float v = below(queue[head]) - perRow * static_cast<float>(t);
        if (v < out[t]) out[t] = v, at[t] = static_cast<std::int16_t>(queue[head]);
    }
}

void BoundaryPath::trace(const std::uint16_t* level, std::int64_t height, std::int64_t width, int k,
                         const std::int32_t* floor, std::int32_t* rows) {
    const std::int64_t states = height + 1;  // row `height`: below the B-scan
    const auto size = static_cast<std::size_t>(states);
    m_cost.resize(static_cast<std::size_t>(width) * size);
    m_from.resize(static_cast<std::size_t>(width) * size);
    for (auto* v : {&m_total, &m_near, &m_next}) v->resize(size);
    m_nearest.resize(size);
    m_window.resize(size);

    // The cost of each row, up to a constant per A-scan: moving the boundary
    // below row r adds the part of r beyond k and takes away the rest.
    const float scale = static_cast<float>(1.0 / LEVEL_SCALE);
    for (std::int64_t a = 0; a < width; ++a) {
        const std::uint16_t* lv = level + a * height;
        float* cost = m_cost.data() + a * states;
        float sum = 0.f;
        for (std::int64_t r = 0; r < height; ++r) {
            cost[r] = r < floor[a] ? kUnreachable : sum;
            const float beyond = std::clamp(static_cast<float>(lv[r]) * scale - static_cast<float>(k), 0.f, 1.f);
            sum += 2.f * beyond - 1.f;
        }
        cost[height] = sum;
    }

    std::copy_n(m_cost.data(), states, m_total.data());
    for (std::int64_t a = 1; a < width; ++a) {
        // The least total within kFreeStep rows of each row, then the least
        // of those plus kStepCost per further row, kMaxStep rows in all.
        slidingLeast(m_total.data(), states, kFreeStep, 0.f, m_near.data(), m_nearest.data());
        std::int16_t* from = m_from.data() + a * states;
        slidingLeast(m_near.data(), states, kMaxStep - kFreeStep, kStepCost, m_next.data(), from);
        const float* cost = m_cost.data() + a * states;
        for (std::int64_t t = 0; t < states; ++t) {
            from[t] = m_nearest[static_cast<std::size_t>(from[t])];
            m_next[static_cast<std::size_t>(t)] = std::min(m_next[static_cast<std::size_t>(t)] + cost[t], kUnreachable);
        }
        std::swap(m_total, m_next);
    }

    std::int64_t t = std::min_element(m_total.begin(), m_total.end()) - m_total.begin();
    for (std::int64_t a = width - 1; a >= 0; --a) {
        rows[a] = static_cast<std::int32_t>(t);
        if (a > 0) t = m_from[static_cast<std::size_t>(a) * size + static_cast<std::size_t>(t)];
    }
}

}  // namespace strataview
