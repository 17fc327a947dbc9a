#pragma once
// Bulk reads of HDF5 datasets for the qvd and MAT v7.3 readers (not part of
// the API). The caller holds fileio::hdf5Mutex() and has checked the
// dataset's rank, element type and extents; `memType` is the native HDF5 type
// of the elements wanted and `dims` the dataset's extents.

#include "qorvex/core/dtype.h"
#include "qorvex/utils/fileio_common.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qorvex::fileio {

using H5Id = std::int64_t;  // an HDF5 identifier

// The native HDF5 type of `dtype`'s elements (bool as uint8).
H5Id nativeH5Type(DType dtype);

// Why the stored data of `ds` cannot be the array of extents `dims` and
// `itemSize`-byte elements it declares, or none when it can: call it before
// allocating the array. Refuses a chunked layout without extents or of
// another rank than the dataspace, data the file cannot hold, contiguous
// data of another size than the extents', chunks that hold more than the
// extents, and fewer stored bytes than the array needs at the filters'
// plausible compression ratio (chunks never written count as none: HDF5
// would make them up from the fill value).
const char* storageProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize);

// The byte offset in its file of the elements of `ds` when they are stored
// there as they are in memory: contiguous, with no external parts, in the
// form of `memType`. None otherwise.
std::optional<std::uint64_t> rawDataOffset(H5Id ds, H5Id memType);

// Reads every element of `ds`, in the C order of its extents, into `out`.
// Chunks compressed with deflate (and possibly shuffled) whose stored type is
// `memType` are read raw and decompressed on several threads, straight into
// `out`; other datasets go through H5Dread. False when the data is damaged.
bool readDatasetInto(H5Id ds, H5Id memType, std::size_t itemSize, const std::vector<std::int64_t>& dims, void* out);

// Writes `data` (C order) into the chunked dataset `ds` created with chunks
// `chunk` and the filters shuffle (when `shuffled`) and deflate at `level`:
// the chunks are filtered on several threads and written as they are stored.
// False when HDF5 refuses a chunk.
bool writeDeflatedChunks(H5Id ds, const void* data, std::size_t itemSize, const std::vector<std::int64_t>& dims,
                         const std::vector<std::int64_t>& chunk, bool shuffled, int level);

// Reads `ds` (two or three axes) in blocks of whole planes of its first axis,
// aligned with its chunks, and hands each to consume(block) (its data in C
// order, as SlabBlock says with the axes named in the dataset's order; the
// rows are those of the second axis when there are three). The next block is
// read while `consume` works on the previous one. False when the data is
// damaged; exceptions of `consume` propagate.
using BlockConsumer = std::function<void(const SlabBlock& block)>;
bool readDatasetBlocks(H5Id ds, H5Id memType, std::size_t itemSize, const std::vector<std::int64_t>& dims,
                       const BlockConsumer& consume);

}  // namespace qorvex::fileio
