#pragma once
// The AI segmentation of a volume the way the window runs it (its
// preparation and run, from the volume and the ROI boxes to the boundary
// curves in the volume's rows) and its error against known boundaries.
// Shared by the evaluation command, the tests and the benchmarks.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/inference/inference.h"

#include <QString>

#include <array>
#include <utility>
#include <vector>

namespace strataview::evaluation {

struct Segmentation {
    qorvex::CurveSetPtr curves;  // rows of the whole volume
    qorvex::ArrayPtr labels;     // of the whole volume
    int top = 0, bottom = 0;     // the crop rows
};

// Which depth rows the run reads: those a load puts into the window's ROI
// boxes (the automatic ROI), the whole depth, or given rows.
struct DepthRows {
    enum class Kind { AutomaticRoi, FullDepth, Given } kind = Kind::AutomaticRoi;
    std::pair<int, int> rows{0, 0};  // for Given
};

// The rows `depth` names for `volume`.
std::pair<int, int> roiRows(const qorvex::ArrayPtr& volume, const DepthRows& depth);

// The window's preparation (prepareAISegInputs) with the ROI boxes holding
// roiRows(volume, depth), and its run (runAISegmentation) with the session's
// channel count, in the view "0,1,2", unflattened.
Segmentation segment(const qorvex::InferenceSessionPtr& session, const qorvex::ArrayPtr& volume,
                     const DepthRows& depth = {});

// The shipped models: the sparse-scan container in `modelDir`, the normal one
// joined from modelDir/chunks in metadata order.
qorvex::InferenceModel shippedModel(const QString& modelDir, bool sparse);

}  // namespace strataview::evaluation
