#pragma once
// Writes a volume as a multi-page 8-bit TIFF, one page per frame, shown
// through display levels; optionally with boundary curves burnt in (pages
// then RGB). The file layer's TIFF writer writes it (FileIO::
// write_stack_image_file): beside the target, renamed over it only when
// complete.

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/image_mapping.h"

#include <QColor>
#include <QMetaType>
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

// The pages as the file holds them: pages x rows x columns bytes, or
// pages x rows x columns x 3 (RGB) with curves.
ArrayPtr renderStack(const StackWriteRequest& request);

// Throws ValueError for unusable input and HostError when writing fails.
void writeTiffStack(const QString& filename, const StackWriteRequest& request);

}  // namespace qorvex::plot

Q_DECLARE_METATYPE(qorvex::plot::StackWriteRequest)
