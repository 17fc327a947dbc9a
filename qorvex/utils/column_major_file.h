#pragma once
// A column-major array stored as is in a file, read straight into its C-order
// form on all cores (not part of the API).

#include "qorvex/utils/fileio_common.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qorvex::fileio {

// The elements of MATLAB shape (d0, d1, d2), `itemSize` bytes each in the
// machine's own form, stored column-major from byte `offset` of the file open
// on `fd`, into `out`, the C-order array of that shape. Blocks of many planes
// of the last axis cut to a few rows of the middle one are read and
// transposed by several threads at once, each block in cache from its read to
// its last use; `placed`, when given, gets each block once it is in `out`,
// from any of those threads. False when the file ends before the elements
// do or cannot be read; exceptions of `placed` propagate.
bool readColumnMajorFile(int fd, std::uint64_t offset, std::size_t itemSize, std::int64_t d0, std::int64_t d1,
                         std::int64_t d2, void* out, const std::function<void(const SlabBlock&)>& placed);

}  // namespace qorvex::fileio
