#pragma once
// Image stacks saved from the B-frame views with the panel's contrast.
//
// The views show each frame as grey bytes through the OCT window; a saved
// stack carries the same bytes (grayVolume of display_levels.h). The slow
// view of B-frame B saves the orthogonal stack: one image per A-scan, each
// the slow-scan section at that A-scan, with the boundaries turned to match.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/render/display_levels.h"

#include <vector>

namespace qorvex::render {

// The slow-scan stack of a (frames, depth rows, A-scans) volume: its grey
// bytes through `window`, axes reordered to (A-scans, depth rows, frames), so
// slice i is the slow-scan image at A-scan i. A view of a newly made uint8
// volume, never of `volume`. Null unless the volume is 3-D.
ArrayPtr slowScanStack(const NdArray& volume, const Window& window);

// The boundaries of a slow-scan stack, one new float64 (A-scans, frames)
// array per boundary in the set's order, entry [i] belonging to stack slice
// i. The flattening offset (null without flattening; a number or a frames x
// A-scans array) is added to a boundary holding any position above 1. A
// boundary that is not 2-D comes out empty (0 x 0), one whose offset does
// not fit it all NaN (nothing drawn), each at its place.
std::vector<ArrayPtr> slowScanStackCurves(const CurveSet& set, const ArrayPtr& offset);

}  // namespace qorvex::render
