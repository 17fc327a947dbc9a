#pragma once
// The reads of HDF5 files as they run in the reader process
// (hdf5_reader_main.cpp), which the public readers hand such files to
// (hdf5_reader.h). Not part of the API: anywhere else they would parse a
// damaged file in the calling process.

#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/fileio_mat73.h"

#include <optional>

namespace qorvex::fileio {

// FileIO::read_mat_file.
ValueDict readMatVariablesInProcess(const QString& path, const std::optional<QStringList>& wanted, const ProgressCallback& progress);

// The volume of FileIO::read_mat_oct_file (the first of `candidates`, else
// the only 3-D numeric variable) of a MAT file; a v7.3 volume's blocks go to `placement` as they are placed in the result.
ArrayPtr readMatVolumeInProcess(const QString& path, const QStringList& candidates, const QString& label,
                                const ProgressCallback& progress, BlockPlacement* placement);

// FileIO::read_qvd_file.
Value readQvdInProcess(const QString& path);

}  // namespace qorvex::fileio
