#pragma once
// The arithmetic behind the panel's interaction handlers, free of widgets:
// arrow-key frame steps, pointer and indicator positions turned into
// indices, and the write-back of a boundary edited in B-frame B into the
// active curve set.
//
// Positions become indices by rounding to the nearest integer, a value
// exactly halfway going to the even one. A position that is not finite, or
// lies beyond any index an int can hold, counts as no position.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QPair>
#include <QString>

#include <optional>
#include <span>

namespace strata_panel {

// The frame an arrow key's release moves to: Down / Up one frame, Right /
// Left `step` frames, kept within [minimum, maximum]. None for other keys.
std::optional<int> steppedFrame(int key, int frame, int minimum, int maximum, int step);

// `value` rounded half to even, as an int; none when it is not finite or
// outside the int range.
std::optional<int> roundedIndex(double value);

// A display scale of the en-face view as the handlers use it: 1.0 in place
// of a missing (non-finite) or non-positive one.
double usableScale(double scale);

// The 0-based slow-scan A-scan of an en-face indicator coordinate: the
// coordinate / scale rounded (the coordinate itself rounded at scale 1.0),
// less one, clipped into 0 .. count - 1 (count at least 1). None for a
// non-finite coordinate.
std::optional<int> indicatorSlowIndex(double coordinate, double scale, int count);

// A boundary edited in B-frame B, ready to be stored: the boundary's key and
// its whole frames x A-scans array (float64) with the edited row replaced.
struct RowEdit {
    QString key;
    qorvex::ArrayPtr values;
};

// Checks an edit of boundary `idx` (its position in the set's key order) at
// the 0-based `frame` and builds what replaces the boundary's array: the
// delivered curve, less the set's flatten offset while the view is
// flattened (a number for every A-scan, or the frame's row of a per-frame
// offset), written over that row of a float64 copy of the stored array.
// None, with the reason in `why`, when the index, the frame, the curve's
// length, the stored array or the offset does not fit, or the curve holds an
// infinity.
std::optional<RowEdit> editedBoundaryRow(const qorvex::CurveSet& set, int idx, int frame,
                                         std::span<const double> curve, bool flattened, QString* why = nullptr);

// The range an edit touched, as the key-frame interpolation takes it.
struct InterpRegion {
    QString key;
    int frame = 0;
    double firstAscan = 0.0;
    double lastAscan = 0.0;
};

// The interpolation region of an edit of boundary `idx` at the 0-based
// `frame` over the A-scans `bounds`: the edited boundary's key, the frame
// and the bounds. None when the boundary or the frame is not in the set or a
// bound is not finite.
std::optional<InterpRegion> editedRegion(const qorvex::CurveSet& set, int idx, int frame,
                                         QPair<double, double> bounds);

}  // namespace strata_panel
