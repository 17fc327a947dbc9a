#pragma once
// Checks of what an HDF5 dataset's headers and chunk index say about its
// data, made before the data is read: files without metadata checksums can
// lie there, and libhdf5 then hands back made-up or misread values instead of
// an error. Each check returns why the dataset cannot be read as the array it
// declares, or none; the readers name the file and the variable with it.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorvex::fileio {

using H5Id = std::int64_t;  // an HDF5 identifier

// Deflate codes at most 258 bytes in 2 bits; HDF5's other filters shrink less.
inline constexpr std::uint64_t kMaxFilterRatio = 1032;
// The largest chunk the readers take.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 28;
// A deflate stream may be slightly longer than its data, never by more.
constexpr std::uint64_t largestStoredChunk(std::uint64_t chunkBytes) { return chunkBytes + chunkBytes / 64 + 4096; }

// An integer or floating-point element type `type` whose bits do not fit its
// size: a precision of 0, a bit offset and precision reaching past its bytes,
// a byte order or sign HDF5 does not define, or (for floating point) other
// than the IEEE 754 layout of its size.
std::optional<QString> numberTypeProblem(H5Id type);

// The chunks of the chunked dataset `ds` (extents `dims`, elements of
// `itemSize` bytes) that cannot be its data: a filter other than shuffle,
// deflate and Fletcher-32, chunks a read would not find in its index (HDF5
// would make them up from the fill value; they are taken only where the
// writer declared a fill value of its own), or chunks whose stored sizes
// cannot hold their raw data (exactly their bytes when no filter changes
// their size, within deflate's limits otherwise). None for datasets that are
// not chunked.
std::optional<QString> chunkProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize);

// The element type's problem, else the chunks' problem, of the dataset `ds`.
std::optional<QString> datasetProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize);

}  // namespace qorvex::fileio
