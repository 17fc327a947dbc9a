#pragma once
// The reads of TIFF, DICOM, MAT v5 and JSON files as they run in the reader
// process (hdf5_reader_main.cpp), which the public readers hand every file
// to (hdf5_reader.h). Not part of the API: anywhere else they would parse
// an untrusted file in the calling process.

#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace qorvex::fileio {

// FileIO::read_dicom_file.
ArrayPtr readDicomInProcess(const QString& path, bool as_uint8);

// Where the bytes of a stack stored as is lie in its file: runs (offset,
// bytes) in the order of the stack's bytes.
struct StoredRuns {
    DType dtype = DType::UInt8;
    Shape shape;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
};

// FileIO::read_stack_image_file. With `located`, a stack whose pages are all
// stored uncompressed in this machine's byte order is not read: where its
// bytes lie goes there, and the stack comes back without its image.
StackImage readStackImageInProcess(const QString& path, const ProgressCallback& progress_callback = {},
                                   const PartCallback& part_read = {}, StoredRuns* located = nullptr);

// The content of a JSON file (FileIO::read_curve_json_file checks it).
Value readJsonInProcess(const QString& path);

}  // namespace qorvex::fileio
