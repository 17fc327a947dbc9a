#pragma once
// MAT v7.3 files (HDF5) read without matio where matio falls short: plain
// real numeric and logical variables are read straight from their datasets,
// with the class taken from the MATLAB_class attribute whatever its string
// form (MATLAB writes it NUL-terminated, h5py as a variable-length string or
// a fixed-size string padded with NULs). Not part of the API; the caller
// holds fileio::hdf5Mutex().

#include "qorvex/core/ndarray.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/fileio_common.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qorvex::fileio {

// The names of the file's variables in name order (MATLAB's own groups, whose
// names begin with '#', left out); none when the file cannot be opened or a
// name is empty or not UTF-8.
std::optional<QStringList> mat73Names(const QString& path);

// Why the top-level variable `name` of the v7.3 file `path` is damaged:
// its object header cannot be read, its MATLAB_class attribute is lost (the
// other variables carry theirs), unreadable or names no class, or a struct
// lacks a field its MATLAB_fields names; none when it is sound.
std::optional<QString> mat73VariableProblem(const QString& path, const QString& name);

// A top-level variable stored as one numeric dataset.
struct Mat73Array {
    DType dtype;   // Bool for MATLAB's logical class
    Shape shape;   // as MATLAB shows it (the dataset's extents reversed)
};

// The MATLAB_class attribute of the object at `name` in the open file
// `file`; none when there is no such attribute or it is not a string.
std::optional<QString> mat73Class(std::int64_t file, const QString& name);

// What the variable `name` of the v7.3 file `path` is when it is a plain real
// numeric or logical array (not empty, sparse, complex, a structure or a
// cell); none otherwise or when the file cannot be opened.
std::optional<Mat73Array> mat73ArrayInfo(const QString& path, const QString& name);

// Follows the blocks of a numeric 3-D array (planes of its last axis cut to
// a range of rows of the middle one) into the result as they are read.
class BlockPlacement {
public:
    virtual ~BlockPlacement() = default;
    // Once, before the first block: the result's buffer, type and shape.
    virtual void begin(const Buffer& out, DType dtype, const Shape& shape) = 0;
    // Each block once it is in the result, from several threads at once.
    virtual void placed(const SlabBlock& block) = 0;
    // Before anything is read: variable `name`, `dtype` of `shape`, is
    // stored as is, its column-major data at byte `offset` of the file.
    // True when the placement's owner reads those bytes itself: the read
    // then stops and the volume read returns none.
    virtual bool readsStoredAsIs(const QString& name, std::uint64_t offset, DType dtype, const Shape& shape) = 0;
    // Whether readsStoredAsIs took a variable.
    virtual bool tookStoredAsIs() const = 0;
};

// Reads such a variable into a C-order array of the MATLAB shape. Raises
// HostError naming the file and the variable when its data is damaged.
// `placement` follows a numeric 3-D array's blocks into the result.
ArrayPtr readMat73Array(const QString& path, const QString& name, const Mat73Array& info, BlockPlacement* placement = nullptr);

}  // namespace qorvex::fileio
