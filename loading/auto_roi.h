#pragma once
// The automatic depth region of interest of a volume (frames x rows x
// A-scans): the rows [top, bottom) that hold the retina, or the full height
// when the volume has too little signal to find it. Never throws for a 3-D
// volume; non-finite voxels count as 0 (in a copy).

#include "qorvex/core/array_stats.h"
#include "qorvex/core/ndarray.h"

#include <utility>

namespace strataview::loading {

std::pair<int, int> autoRoi(const qorvex::ArrayPtr& volume);

// The same region from the summary of a finite volume along its depth axis
// (summarizeFinite(volume, 1)), which a load has at hand already.
std::pair<int, int> autoRoi(const qorvex::FiniteSummary& depthSummary);

}  // namespace strataview::loading
