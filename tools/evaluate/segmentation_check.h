#pragma once
// The AI segmentation of a phantom volume the way the window runs it (grey
// scaling, depth crop, model, boundary curves) and its error against the
// phantom's own boundaries. Shared by the evaluation command, the tests and
// the benchmarks.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/inference/inference.h"

#include <QString>

#include <array>
#include <vector>

namespace strataview::evaluation {

struct Segmentation {
    qorvex::CurveSetPtr curves;  // rows of the whole volume
    qorvex::ArrayPtr labels;     // of the crop
    int top = 0, bottom = 0;     // the crop rows
};

// mat2gray, validate_oct_volume, crop_for_segmentation (min_height 416),
// runModel with the session's channel count, generateCurve.
Segmentation segment(const qorvex::InferenceSessionPtr& session, const qorvex::ArrayPtr& volume);

// Mean absolute difference per boundary (14 values, display order) between
// two curve sets of one shape.
std::array<double, 14> boundaryErrors(const qorvex::CurveSet& found, const qorvex::CurveSet& truth);

// The shipped models: the sparse-scan container in `modelDir`, the normal one
// joined from modelDir/chunks in metadata order.
qorvex::InferenceModel shippedModel(const QString& modelDir, bool sparse);

}  // namespace strataview::evaluation
