/*
 * Re-draws a boundary between hand-corrected frames, one A-scan column at a time. A raw range is
 * first turned into grid cells by normaliseRange; interpolateKeyFrames then marks those cells and
 * asks get_closest_within, column by column, which key frames to join. Curve and marks are changed
 * in place through the caller's spans.
 */
#include "StrataPanel/KeyFrameInterpolation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace strataview::interp {

// The input needs no order, and a value equal to v is skipped, so v appears once. With {14, 2, 9,
// 5}, v = 8 and d = 4 the result is {5, 8, 9}.
std::vector<int> get_closest_within(std::span<const int> arr, int v, int d) {
    std::optional<int> below, above;
    for (const int a : arr) {
        // Widened so that the difference of two distant ints can't overflow.
        if (std::abs(static_cast<long long>(a) - v) > d) continue;
        if (a < v && (!below || a > *below)) below = a;
        if (a > v && (!above || a < *above)) above = a;
    }
    std::vector<int> out;
    if (below) out.push_back(*below);
    out.push_back(v);
    if (above) out.push_back(*above);
    return out;
}

CorrectedCells normaliseRange(double frame, double firstAscan, double endAscan, int frames, int ascans) {
    const auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
    const double f = std::clamp(std::nearbyint(finite(frame)), 0.0, static_cast<double>(frames - 1));
    const double x0 = std::clamp(std::floor(finite(firstAscan)), 0.0, static_cast<double>(ascans));
    // An end before the start is raised to x0, which makes the last column x0 - 1, an empty span.
    // A range of 2.3 to 5.1 covers columns 2 to 5.
    const double x1 = std::max(std::min(std::ceil(finite(endAscan)), static_cast<double>(ascans)), x0);
    return {static_cast<int>(f), {static_cast<int>(x0), static_cast<int>(x1) - 1}};
}

std::vector<Stretch> interpolateKeyFrames(KeyFrameGrid g, const CorrectedCells& cells, int step) {
    const auto at = [&g](int f, int c) { return static_cast<std::size_t>(f) * static_cast<std::size_t>(g.ascans) +
                                                static_cast<std::size_t>(c); };
    for (int c = cells.columns.first; c <= cells.columns.last; ++c) g.marks[at(cells.frame, c)] = 1;

    // Only key frames within `step` of the corrected frame can be neighbours.
    const int lo = std::max(0, cells.frame - std::max(step, 0));
    const int hi = std::min(g.frames - 1, cells.frame + std::max(step, 0));
    std::vector<Stretch> drawn;
    std::vector<int> keys;
    for (int c = 0; c < g.ascans; ++c) {
        keys.clear();
        for (int f = lo; f <= hi; ++f)
            if (g.marks[at(f, c)] > 0) keys.push_back(f);
        // The corrected frame takes part even in columns where it isn't marked, so those are
        // re-drawn through its present value.
        const std::vector<int> near = get_closest_within(keys, cells.frame, step);
        for (std::size_t i = 0; i + 1 < near.size(); ++i) {
            const int a = near[i], b = near[i + 1];
            if (b - a > step || b - a < 2) continue;
            const double va = g.curve[at(a, c)], vb = g.curve[at(b, c)];
            // From 100 at frame 10 to 120 at frame 14, frames 11 to 13 become 105, 110 and 115.
            for (int k = 1; k < b - a; ++k) g.curve[at(a + k, c)] = va + k * (vb - va) / (b - a);
            drawn.push_back({c, a, b});
        }
    }
    return drawn;
}

}  // namespace strataview::interp
