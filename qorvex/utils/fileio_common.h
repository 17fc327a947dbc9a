#pragma once
// Helpers shared by the FileIO readers and writers (not part of the API).

#include "qorvex/core/ndarray.h"
#include "qorvex/utils/atomic_target.h"
#include "qorvex/utils/fileIO.h"

#include <QLoggingCategory>
#include <QString>

#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcFileIO)

namespace qorvex::fileio {

// "'<path>'" for messages.
QString quoted(const QString& path);
// `bytes` bytes at `offset` of the file open on `fd` into `dst`; false when
// the file ends first or cannot be read.
bool readAllAt(int fd, void* dst, std::size_t bytes, std::uint64_t offset);
// Throws HostError unless `path` names an existing regular file.
void requireFile(const QString& path);
// Throws ValueError naming `path` when an array of `shape` and `itemSize`
// bytes per element is past the read size cap (or its size overflows).
std::int64_t checkArrayBytes(const Shape& shape, std::size_t itemSize, const QString& path);
void report(const ProgressCallback& cb, int percent, const QString& text);

// HDF5 (and matio's v7.3 files, which go through HDF5) is not thread-safe in
// Debian's serial build: every call into it holds this lock.
std::recursive_mutex& hdf5Mutex();

// A block of the column-major elements of MATLAB shape (d0, d1, d2): planes
// firstPlane .. firstPlane + planes - 1 of the last axis, each cut to rows
// firstRow .. firstRow + rows - 1 of the middle axis, in memory as the C-order
// array (planes, rows, d0). An HDF5 dataset holds the same elements with its
// axes in the other order, so a hyperslab of it reads as such a block.
struct SlabBlock {
    const void* data;
    std::int64_t firstPlane, planes;
    std::int64_t firstRow, rows;
};
// Writes a block into `out`, the C-order array of shape (d0, d1, d2). Runs on
// several threads; itemSize 1, 2, 4 or 8.
void transposeColumnMajorSlab(const SlabBlock& block, void* out, std::size_t itemSize, std::int64_t d0,
                              std::int64_t d1, std::int64_t d2);
// A C-order array of MATLAB shape `shape` from column-major elements.
ArrayPtr fromColumnMajor(const void* data, DType dtype, const Shape& shape);
// The column-major elements of `a` (C-order logical layout) into `out`.
void toColumnMajor(const NdArray& a, void* out);
// The C-order elements at `data` as an array of `shape` that does not own
// them: for handing a part of a result out while the reader still owns it.
ArrayPtr borrowedArray(const void* data, DType dtype, const Shape& shape);

}  // namespace qorvex::fileio
