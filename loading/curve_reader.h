#pragma once
// The built-in segmentation-file reader and the gate every curve set from a
// file, a loader script, a bundle or the workspace passes.

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QString>

namespace strataview::loading {

// The curve set stored in a segmentation file, chosen by its lower-cased
// extension: ".json", ".dcm", ".mat" (the "curve" variable the save action
// writes, else a set stored as top-level variables), the image bundles
// (".qvdimage", ".qvdimg", ".qi") and ".qvd". None for a path that is not an
// existing regular file, for other extensions, and for a file that cannot
// be read or holds no usable set; a read error is logged and its text left
// in `error` (when given). Never throws.
qorvex::CurveSetPtr loadCurveFile(const QString& path, const qorvex::ProgressCallback& progress = {},
                                  QString* error = nullptr);

// A curve set from a value: the set itself, or the set under "curve" of a
// wrapping dictionary. None when neither is a usable curve set (`why` says
// why).
qorvex::CurveSetPtr curveSetOfValue(const qorvex::Value& value, QString* why = nullptr);

}  // namespace strataview::loading
