#pragma once
// Key-frame interpolation of hand-corrected boundaries, free of any widget.
//
// A boundary is a frames x A-scans grid of depth rows. The marks grid (same
// shape, 0 or 1) records the cells corrected by hand since the marks were
// last reset. After a correction of frame `frame`, every A-scan column is
// re-drawn between the corrected frame and its nearest marked frames above
// and below (at most `step` frames away) by straight lines: the monotone
// cubic Hermite interpolant through two points is the straight line between
// them, so no spline is needed.

#include "qorvex/core/curve_editing.h"

#include <cstdint>
#include <span>
#include <vector>

namespace strataview::interp {

// [below, v, above] keeping those that exist: the largest value of `arr`
// below v and the smallest above v among those at most d away. v is always
// in the result, whether `arr` holds it or not.
std::vector<int> get_closest_within(std::span<const int> arr, int v, int d);

// A correction's range on a frames x A-scans grid.
struct CorrectedCells {
    int frame = 0;                         // 0..frames-1
    qorvex::curve_editing::ColumnSpan columns;  // within 0..ascans-1; may be empty
};

// The corrected frame (halves to the even neighbour, limited to the frames)
// and A-scans: the first rounded down and the end rounded up, limited to the
// grid and the end at least the first; the end is exclusive. NaN frames and
// bounds count as 0. frames and ascans must be positive.
CorrectedCells normaliseRange(double frame, double firstAscan, double endAscan, int frames, int ascans);

// One boundary and its marks, row-major frames x A-scans.
struct KeyFrameGrid {
    std::span<double> curve;
    std::span<std::uint8_t> marks;
    int frames = 0;
    int ascans = 0;
};

// One straight stretch of a column between two key frames: frames
// from+1 .. to-1 of `column` were re-drawn, the key frames themselves kept.
struct Stretch {
    int column = 0;
    int from = 0;
    int to = 0;
    bool operator==(const Stretch&) const = default;
};

// Marks the corrected cells, then re-draws every column through the
// corrected frame and its neighbouring key frames within `step`. Returns the
// stretches drawn, so that a caller holding the curve in another geometry
// can carry over exactly the cells written.
std::vector<Stretch> interpolateKeyFrames(KeyFrameGrid grid, const CorrectedCells& cells, int step);

}  // namespace strataview::interp
