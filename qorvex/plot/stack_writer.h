#pragma once
// Writes a volume as a multi-page 8-bit TIFF, one page per frame, shown
// through display levels; optionally with boundary curves burnt in (pages
// then RGB). The file is written beside the target and renamed over it only
// when complete.

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/image_mapping.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace qorvex::plot {

struct StackWriteRequest {
    ArrayPtr volume;                // pages x rows x columns
    std::optional<Levels> levels;   // data range when absent
    std::vector<ArrayPtr> curves;   // each pages x columns of depth rows
    std::vector<QColor> curveColors;
};

// Throws ValueError for unusable input and HostError when writing fails.
void writeTiffStack(const QString& filename, const StackWriteRequest& request);

}  // namespace qorvex::plot
