#pragma once
// The geometry of the en-face view as plain functions: the square display
// state, the level pair of the two spin boxes, the slow-scan line, the
// pointer read-out in native frame and A-scan numbers, and the key-frame
// overlay. Display units: one per pixel of the squared image; a 1-based
// frame or A-scan number times its scale.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QPoint>
#include <QPointF>
#include <QSizeF>
#include <QVector>

#include <cstdint>
#include <optional>

namespace strata_enface {

// Side of the square display and the display units per frame and per
// A-scan; side 1 and scales 1.0 when either count is 0 or less.
struct SquareState {
    int side = 1;
    double frameScale = 1.0;
    double ascanScale = 1.0;
};
SquareState squareStateOf(std::int64_t frames, std::int64_t ascans);

// The level spin boxes keep the lower fraction at least 0.01 below the
// upper one. Compared in whole hundredths (the boxes show two decimals): the
// value the lower box must take (high - 0.01) when low >= high, else none;
// the value the upper box must take (low + 0.01) when high <= low, else none.
std::optional<double> correctedLowLevel(double low, double high);
std::optional<double> correctedHighLevel(double low, double high);

// The slow-scan cut drawn across the en-face plot: x and y of its two ends.
struct Line {
    QVector<double> xs, ys;
};
// At (slowIdx + 1) x ascanScale (1.0 for a zero scale) on the A-scan axis,
// clipped to [0, max(plot width, height)], running the plot's width:
// vertical, horizontal when transposed. A missing plot size, or a width of 1
// or less, is taken as displaySide x displaySide (1 for 0).
Line slowScanLine(int slowIdx, double ascanScale, std::optional<QSizeF> plotSize, int displaySide, bool transposed);

// Each native frame (and A-scan) fills a full run of display pixels of the
// square: pixel p, centred on display unit p, shows the index under its
// centre (qorvex::enface::squareSource), the count of the axis being side /
// scale.

// The 0-based native index that the display pixel under `coordinate` (the
// coordinate rounded, halves to even, clipped into the square) shows on an
// axis of `scale` display units per index (1.0 for a missing or non-positive
// one). None for a coordinate that is not finite.
std::optional<int> shownIndex(double coordinate, double scale, int displaySide);

// The centre, in display units, of the run of pixels that shows the 0-based
// native `index` (clipped into the axis).
double indexCentre(int index, double scale, int displaySide);

// The pointer at `pos` (display units) in native numbers of the image as
// shown: the 0-based A-scan and frame of the display pixel under it
// (shownIndex). x runs along the A-scans and y along the frames; transposed,
// x along the frames and y along the A-scans. None for no position or a
// non-finite one.
std::optional<QPoint> nativePosition(std::optional<QPointF> pos, double ascanScale, double frameScale,
                                     int displaySide, bool transposed);

// The key-frame marks of one boundary (frames x A-scans, nonzero on edited
// cells) as an RGBA uint8 overlay: opaque magenta (255, 0, 255, 255) on marked
// cells, transparent elsewhere; A-scans x frames when transposed.
qorvex::ArrayPtr interpOverlay(const qorvex::NdArray& marks, bool transposed);

// The frame constant N0 of a curve set's depth maps: its volume size at the
// first axis of its axis order (the view's frame count); the curve's frame
// count when the set has no usable size or axis order.
double frameConstant(const qorvex::CurveSet& set, const qorvex::NdArray& curve);

// An en-face image as shown: transposed when asked, then stretched to a
// square (qorvex::enface::nearestSquareUpsample). Null stays null.
qorvex::ArrayPtr squareForDisplay(const qorvex::ArrayPtr& image, bool transposed);

}  // namespace strata_enface
