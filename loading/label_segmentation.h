#pragma once
// Layer segmentations given as label volumes: per voxel the number of layer
// boundaries at or above it (0 above the first boundary, 14 below the
// last), as this extension's AI run produces them and as label TIFFs and
// arrays from files or the workspace hold them.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QString>

#include <optional>

namespace strataview::loading {

// Why `labels` cannot be read as a layer segmentation, or none when it can:
// it must be a non-empty 3-D array of whole numbers from 0 to the boundary
// count with at least one boundary, and, when a volume is loaded (`loaded`),
// of that volume's shape.
std::optional<QString> labelArrayProblem(const qorvex::ArrayPtr& labels,
                                         const std::optional<qorvex::VolumeSize>& loaded);

// The curve set of a label volume (frames, rows, A-scans) seen in the view
// `permute` / `flip`: boundary k of an A-scan lies on the first row of the
// view whose label is above k; an A-scan without such a row has a gap (NaN)
// there. The set carries the label volume's shape as its volume size and
// the view's codes. None when no boundary was found at all. Throws
// ValueError for an unusable view text.
qorvex::CurveSetPtr convertArrayToCurveDict(const qorvex::ArrayPtr& labels, const QString& permute,
                                            const QString& flip);

// The largest label of the array (the number of boundaries it marks); 0 for
// an array without numbers.
int curveArrayLayerCount(const qorvex::ArrayPtr& labels);

}  // namespace strataview::loading
