#pragma once
// FileIO: the host's readers and writers of volume, curve and data files.
//
// Every reader takes the path first; readers that can take long also take a
// progress callback, called with a percentage (0..100) and a short text.
// Files are untrusted: every file is parsed in a reader process, never in
// the calling one (qorvex/utils/hdf5_reader.h); each reader checks rank, element type and extents
// before it allocates, refuses arrays past the size cap (readSizeCap) and
// turns a malformed file into a HostError (ValueError for unusable content)
// whose text names the file. A reader never returns a partly filled array.
// Writers write a temporary file beside the target and rename it over the
// target only when the whole file was written and flushed to disk, keeping
// the replaced file's mode (qorvex/utils/atomic_target.h); a failed write
// leaves the target as it was and raises a HostError naming it and why.
//
// Formats:
//  - TIFF stacks (libtiff): 8/16/32/64-bit integer and 32/64-bit float
//    samples, strips or tiles, interleaved or separate sample planes, all
//    pages of one size and layout.
//  - DICOM (DCMTK): single- and multi-frame; Rescale Slope and Intercept are
//    applied. With as_uint8 the whole image is then scaled linearly so that
//    its minimum becomes 0 and its maximum 255 (a constant image becomes 0).
//  - MAT (matio): v5 and v7.3 read; written as v5, or v7.3 when a variable
//    is past 2 GiB. Structures become ordered dictionaries (fields in file
//    order), cell arrays lists (in MATLAB's linear order), char arrays text,
//    1x1 numeric and logical arrays scalars; other arrays keep the shape
//    MATLAB shows, stored row-major. Complex, sparse and object variables are
//    skipped with a warning in whole-file reads and refused where a volume
//    is asked for. A v5 file is checked whole before it is read: a variable
//    cut short, or declaring more elements than its data holds, is a
//    ValueError naming the file and the variable (qorvex/utils/fileio_mat5.h).
//    v7.3 files written by other HDF5 writers (h5py) read as MATLAB's own.
//  - qvd: the host's own data file on HDF5; its layout is documented in
//    qorvex/utils/qvd_layout.h.
//  - JSON curve files: {"volume_size": [F, R, A], "permute": "0,1,2",
//    "flip": "None", "curves": {name: [[... A values] x F rows]},
//    "flatten_offset": 0 | [[...]], "flatten_baseline": int}; key order kept,
//    null entries in the curves are gaps (NaN).
//
// Curve sets from any file pass through validate_curve: besides NaN gaps,
// their values lie within one depth of the volume above its top and below its
// bottom when "volume_size" is given.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace qorvex {

using ProgressCallback = std::function<void(int percent, const QString& text)>;

// Called with each part of a volume as soon as the reader has it, so that a
// pass over the volume can run while the rest is read: possibly on other
// threads than the reader's, and on several at once (see each reader). Each
// part is a 3-D view, valid only during the call, whose axis 1 holds the rows
// firstRow .. firstRow + part.dim(1) - 1 of axis 1 of the result; the parts
// together hold every element of the result once. The reader waits for the
// last call before it returns or throws. Readers that take one call it for
// some results only (see each); the caller tells by counting.
using PartCallback = std::function<void(const NdArray& part, std::int64_t firstRow)>;

// What read_stack_image_file gives: the image (2-D grey page, 3-D colour page
// (H, W, C), 3-D grey stack (N, H, W) or 4-D colour stack (N, H, W, C); pages
// stored as separate sample planes give (C, H, W) and (N, C, H, W), the
// shapes tifffile reads them in), a dictionary of facts about the file, and
// the number of pages.
struct StackImage {
    ArrayPtr image;
    ValueDict info;  // "bits_per_sample", "sample_format", "samples_per_pixel", "photometric", "planar_configuration"
    std::int64_t pages = 0;
};

class FileIO {
public:
    // ---- limits ---------------------------------------------------------
    // Largest array (in bytes) a reader builds: 16 GiB by default, never more
    // than the machine's physical memory.
    static std::int64_t readSizeCap();
    // Sets the cap (tests); a value <= 0 restores the default.
    static void setReadSizeCap(std::int64_t bytes);

    // ---- volumes ----------------------------------------------------------
    // part_read gets the pages of a grey stack (N, H, W) in runs (n, H, W)
    // of a few MB once they are read, one call at a time and in order; it is
    // not called for other images.
    static StackImage read_stack_image_file(const QString& path, const ProgressCallback& progress_callback = {},
                                            const PartCallback& part_read = {});
    // Writes a 2-D (H, W) or 3-D (N, H, W) grey array, or a 4-D (N, H, W, 3)
    // RGB array, as a multi-page TIFF.
    static void write_stack_image_file(const QString& path, const ArrayPtr& image);

    // None, a 2-D (rows, columns) image or a 3-D (frames, rows, columns) volume.
    static ArrayPtr read_dicom_file(const QString& path, bool as_uint8 = true);

    // A 3-D volume from a MAT file: the variable "oct" ("octa"), else
    // "imgMat"/"imageMat" ("octaMat"/"imageMatAg"), else the only 3-D numeric
    // variable; none when the file holds no such variable. part_read gets
    // the volume in blocks of its last two axes when it is read from a v7.3
    // dataset, from several threads at once: (planes, rows, d0) as read from
    // data stored as is, views (d0, rows, planes) on the result otherwise;
    // it is not called for other files.
    static ArrayPtr read_mat_oct_file(const QString& path, const ProgressCallback& progress_callback = {},
                                      const PartCallback& part_read = {});
    static ArrayPtr read_mat_octa_file(const QString& path, const ProgressCallback& progress_callback = {},
                                       const PartCallback& part_read = {});

    // Vendor formats without a public description: each raises a HostError
    // saying that a custom loader script reads such files.
    static ArrayPtr read_foct_file(const QString& path, const ProgressCallback& progress_callback = {});
    static ArrayPtr read_ioct_file(const QString& path, const ProgressCallback& progress_callback = {});
    static ArrayPtr read_ssada_file(const QString& path, const ProgressCallback& progress_callback = {});
    static ArrayPtr read_octa_file(const QString& path, const ProgressCallback& progress_callback = {});

    // ---- MAT ----------------------------------------------------------------
    // The file's variables (all of them, or those of variable_names that the
    // file holds, in the order asked), name -> Value.
    static ValueDict read_mat_file(const QString& path, const std::optional<QStringList>& variable_names = std::nullopt,
                                   const ProgressCallback& progress_callback = {});
    // The raw variables named (those the file holds); the same conversion as
    // read_mat_file, so _convert_matlab_struct_to_dict returns its input.
    static ValueDict _mat_load_selected(const QString& path, const QStringList& names,
                                        const ProgressCallback& progress = {});
    static Value _convert_matlab_struct_to_dict(const Value& value);
    // The first of `names` in `data` that holds a 3-D real numeric array;
    // none when there is none. `label` names the volume in the log.
    static ArrayPtr mat_volume_from_dict(const ValueDict& data, const QStringList& names,
                                         const ProgressCallback& progress = {}, const QString& label = QStringLiteral("OCT"));
    // A curve set stored as separate top-level variables ("curves" structure
    // or boundary arrays, "volume_size", "permute", "flip", ...). Raises when
    // the file holds no usable curve set.
    static CurveSetPtr read_curve_mat_file(const QString& path, const ProgressCallback& progress_callback = {});
    // Writes the variables; a curve set travels as its Value (CurveSet::toValue).
    // A null variable "curve" is refused with "no curve set to save".
    static void write_mat_file(const QString& path, const ValueDict& variables);

    // ---- qvd ----------------------------------------------------------------
    static Value read_qvd_file(const QString& path);
    // None when the file holds no usable curve set (logged).
    static CurveSetPtr read_curve_qvd_file(const QString& path);
    // compression: "gzip" or "none".
    static void write_curve_qvd_file(const QString& path, const CurveSetPtr& set,
                                     const QString& compression = QStringLiteral("gzip"));
    static void write_qvd_file(const QString& path, const Value& value, const QString& compression = QStringLiteral("gzip"));

    // ---- other curve files --------------------------------------------------
    // None when the content is not a usable curve set (logged).
    static CurveSetPtr read_curve_json_file(const QString& path);
    // No curve encoding in DICOM is defined: always none (logged).
    static CurveSetPtr read_curve_dicom_file(const QString& path);
};

}  // namespace qorvex
