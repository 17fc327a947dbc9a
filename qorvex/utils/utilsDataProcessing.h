#pragma once
// Array work on OCT volumes and curve sets: flattening along a reference
// boundary and its inverse, the automatic depth region of interest, and the
// curve-set helpers the tool windows call.
//
// Volumes are (frames, depth rows, A-scans); depth is axis 1. Every routine
// accepts any element type and any strided view (transposed, flipped, sliced);
// the volumes they make are new contiguous arrays of the input's element type.
//
// Flattening convention. A flatten offset map holds one whole number per
// frame and A-scan; the flattened volume moves every A-scan along depth by its
// offset:  flattened[f, r + offset[f, a], a] = volume[f, r, a].  So a depth
// position p of the unflattened volume is row p + offset in the flattened one
// (a curve in flattened space is curve + offset), and the reference boundary
// lands on the baseline row. Rows moved in from outside the volume are 0;
// rows moved out are lost.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace qorvex {

struct FlattenOptions {
    // "auto": the volumes are in the (frames, depth, A-scans) order already.
    // Otherwise an axis-order text ("0,2,1"): the flattening then runs on the
    // volumes seen in that order (axis i = axis p_i of the input), and its
    // results are in that order.
    QString permute = QStringLiteral("auto");
    // "Fitting": flatten to a smooth surface fitted to the reference boundary
    // (a least-squares parabola along the A-scans of each frame, refitted
    // without outliers; frames with too few boundary points take a quadratic
    // surface fitted to the whole boundary).
    // "RPE-BM": flatten to the reference boundary itself, gaps filled by
    // linear interpolation along the A-scans, then across frames.
    QString method = QStringLiteral("Fitting");
    // Depth rows of the reference boundary, frames x A-scans (the "RPEBM"
    // curve). Values that are not finite, not above 0 or not inside the
    // volume are gaps; 0 is what a zero curve set holds before segmentation.
    ArrayPtr reference_curve;
};

struct SegmentationCropOptions {
    int min_height = 416;      // smallest crop height (the whole depth when the volume is shallower)
    bool is_flatten = false;   // the volume is flattened ...
    std::optional<std::int64_t> flatten_baseline;  // ... and its reference boundary lies on this row
    ArrayPtr flatten_offset;   // the offset map of that flattening (not needed by the crop)
};

struct FlattenResult {
    ArrayPtr oct;     // flattened OCT volume, null when none was given
    ArrayPtr octa;    // flattened OCTA volume, null when none was given
    ArrayPtr offset;  // frames x A-scans, float64 holding whole numbers
    int baseline = 0; // the row the reference boundary lands on
    std::array<int, 3> permute{0, 1, 2};  // axis order the flattening used
};

class DataProcessing {
public:
    // Flattens the OCT and OCTA volumes (either may be null, not both; equal
    // shapes) along options.reference_curve. A reference without any usable
    // point gives the identity: offsets 0, baseline 0, the inputs returned as
    // they are. Throws ValueError for unusable arguments (no volume, not 3-D,
    // shapes that differ, a reference of another shape, an unknown method or
    // axis order).
    static FlattenResult flatten_oct_octa(const ArrayPtr& oct, const ArrayPtr& octa, const FlattenOptions& options);

    // Moves every A-scan of `volume` by its offset (the flattening shift);
    // roll_volume_inverse moves it back (flattened -> original). `offset` is
    // a frames x A-scans numeric array (values rounded to whole rows) or null
    // for no shift, in which case `volume` itself is returned. Throws
    // ValueError when the shapes do not fit.
    static ArrayPtr roll_volume(const ArrayPtr& volume, const ArrayPtr& offset);
    static ArrayPtr roll_volume_inverse(const ArrayPtr& volume, const ArrayPtr& offset);

    // Records a flattening in every curve set of `store` and in every zero
    // set the store builds later: "flatten_offset" and "flatten_baseline" in
    // the geometry of each set's view. `offset` and `baseline` are those of
    // flatten_oct_octa, `permute` its axis order. A view whose depth axis is
    // the flattened depth gets the offset map reordered and mirrored with its
    // A-scans and frames (negated, with the baseline mirrored, when its depth
    // is flipped); other views get the offset 0. A null `offset` records
    // offset 0. Changes the sets in place and returns `store`; throws
    // ValueError (and changes nothing) for a null store or an offset that
    // does not fit the store's volume size.
    static CurveStorePtr add_flatten_parameters_in_curve_dict(const CurveStorePtr& store, const ArrayPtr& offset,
                                                              int baseline, const std::array<int, 3>& permute);

    // Depth range (top, bottom) of the tissue in a volume: rows top to
    // bottom - 1 along axis 1 hold every row whose mean intensity (over all
    // frames and A-scans, NaN skipped) rises clearly above the background,
    // widened by a small margin and clamped to (0, rows). Throws ValueError
    // when the volume is null, not 3-D, empty, has no finite voxel, or shows
    // no bright band above its background.
    static std::pair<int, int> calculate_roi(const ArrayPtr& volume);
    // The same region from the mean intensity of every depth row (NaN for a
    // row without a finite voxel), for a caller that has the row means
    // already (summarizeFinite); ValueError as above.
    static std::pair<int, int> roi_of_depth_profile(const std::vector<double>& rowMeans);

    // `text` with every character a variable name cannot hold (anything but
    // letters, digits and "_") replaced by "_", and "_" in front of a leading
    // digit; an empty text stays empty.
    static QString variable_name_characters(const QString& text);
    // A workspace variable name for `text`: the trimmed text made of a name's
    // characters as above, with "_" after a Python keyword; `defaultName` for
    // an empty (or blank) text. Idempotent.
    static QString validate_variable_name(const QString& text, const QString& defaultName);

    // Nearest-neighbour resampling of a volume (3 lengths) or a map (2
    // lengths) to `shape`: output index i reads input index
    // floor((i + 0.5) * n / m). A new array of the input's element type.
    // Only order 0 exists; throws ValueError otherwise.
    static ArrayPtr resize_3d(const ArrayPtr& array, const Shape& shape, int order = 0);

    // A float32 array of the same shape scaled to 0..1 by `limits` (values
    // outside are clipped) or by the array's own minimum and maximum (NaN
    // skipped; NaN stays NaN). A constant array, or equal limits, gives zeros.
    static ArrayPtr mat2gray(const ArrayPtr& array, std::optional<std::pair<double, double>> limits = std::nullopt);

    // The depth rows of a grey volume (frames, rows, A-scans) the
    // segmentation model should see: from a margin above the tissue to a
    // margin below its brightest band, at least min_height rows (centred on
    // the tissue, inside the volume). Returns the rows top .. bottom - 1 of
    // every frame (a view) and (top, bottom).
    static std::pair<ArrayPtr, std::pair<int, int>> crop_for_segmentation(const ArrayPtr& grey,
                                                                          const SegmentationCropOptions& options);

    // A copy of `set` whose curves are resampled (bilinear) from their own
    // frames x A-scans grid to the frames and A-scans of `size` (frames, rows,
    // A-scans); depth values are kept. A flatten offset map of another grid is
    // resampled to it by nearest neighbour. "volume_size" becomes `size` only
    // when the set has none.
    static CurveSetPtr resize_curve_data(const CurveSetPtr& set, const VolumeSize& size);

    // The slab projection of `volume` (frames, rows, A-scans) between the row
    // maps `top` and `bottom` (frames x A-scans, both rows included; see
    // qorvex/utils/enface.h): per A-scan the "Mean" or the "Maximum" of the
    // slab, as float32 frames x A-scans scaled to 0..255 by its own range.
    // Throws ValueError for an unknown projection or arrays that do not fit.
    static ArrayPtr generate_enface_image(const ArrayPtr& volume, const ArrayPtr& top, const ArrayPtr& bottom,
                                          const QString& proj_type = QStringLiteral("Mean"));

    // The curve-set operations of qorvex/core/curveset.h under the names the
    // tool windows call.
    static QString generate_curve_dict_key(const QString& permute, const QString& flip);
    static bool validate_curve(const Value& value);
    static CurveStorePtr create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t ascans);
    static CurveSetPtr create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t ascans);
};

}  // namespace qorvex
