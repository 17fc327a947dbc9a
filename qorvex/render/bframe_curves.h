#pragma once
// The boundary curves the B-frame views draw over their images.
//
// A curve set holds, per boundary, a frames x A-scans array of depth
// positions. B-frame A and the fast B-frame B draw one frame row of every
// boundary; the slow B-frame B draws one A-scan column (one value per frame).
// While flattening is on, the flattening offset (a number or a frames x
// A-scans array) is added to a boundary that holds any position above 1 (a
// boundary of zeros and ones is unset and stays where it is; NaN never
// counts as above 1).
//
// Every index is checked: a boundary that cannot be cut at the asked row or
// column, or whose offset does not fit it, keeps its place in the list as an
// empty curve (so positions still name the set's boundaries) and is named in
// `skipped`.

#include "qorvex/core/curveset.h"

#include <QStringList>
#include <QVector>

#include <cstdint>

namespace qorvex::render {

struct BFrameCurves {
    QVector<QVector<double>> curves;  // one per boundary, in the set's order
    QStringList skipped;              // boundaries drawn empty, with why
};

// Where the "any position above 1" test looks before the offset is added:
// the drawn row only (B-frame A) or the boundary's whole array (B-frame B).
enum class OffsetTest { Row, WholeCurve };

// Whether the set is the zero set that stands for "no segmentation loaded":
// every boundary all zeros (a set without boundaries counts too). The views
// draw no boundary of such a set.
bool isZeroSet(const CurveSet& set);

// The curve row of a 0-based frame index: the index limited to the frames of
// the set's first boundary (when it has any), and never below 0.
std::int64_t curveFrameIndex(const CurveSet* set, std::int64_t frameIndex);

// Row `row` of every boundary. `offset` is null without flattening (or for
// an offset of 0), a one-element array for a number, else a 2-D array of the
// boundaries' shape.
BFrameCurves frameCurves(const CurveSet& set, std::int64_t row, const ArrayPtr& offset, OffsetTest test);

// Column `ascan` of every boundary (one value per frame); the offset test
// looks at the whole boundary.
BFrameCurves slowScanCurves(const CurveSet& set, std::int64_t ascan, const ArrayPtr& offset);

}  // namespace qorvex::render
