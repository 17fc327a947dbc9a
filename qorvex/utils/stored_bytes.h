#pragma once
// Volumes the reader process found stored as is in their file (uncompressed,
// in this machine's byte order), read here straight from the file into this
// process's own memory: only bytes are read, never the file's metadata, and
// where the reader says they lie is checked first (not part of the API).

#include "qorvex/core/ndarray.h"
#include "qorvex/utils/fileIO.h"

#include <nlohmann/json.hpp>

namespace qorvex::fileio {

// A MAT volume stored column-major (`where`: {"name", "offset", "dtype",
// "shape"}), transposed as it is read; each block goes to `partRead`, when
// given, while it is in this core's cache.
ArrayPtr readStoredAsIs(const QString& path, const nlohmann::json& where, const PartCallback& partRead);

// A TIFF stack (`where`: {"dtype", "shape", "pages", "runs": [[offset,
// bytes]...]}), its bytes in runs of the file in the order of the stack's
// bytes. The pages of a grey stack (N, H, W) go to `partRead`, when given,
// in runs (n, H, W) of a few MB once they are read, one call at a time and
// in order, while the next are read; `progress` hears of each page read.
ArrayPtr readStoredRuns(const QString& path, const nlohmann::json& where, const ProgressCallback& progress,
                        const PartCallback& partRead);

}  // namespace qorvex::fileio
