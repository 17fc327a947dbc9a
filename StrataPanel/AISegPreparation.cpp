/*
 * Turns the volume of a view into the inputs of a segmentation run. The volume passes a shape
 * check, is halved in frames and A-scans when both are large, is scaled to grey and validated, and
 * then has its depth rows cut. Halving leaves the row count alone, so the ROI rows and the
 * resulting top and bottom mean the same at either size.
 */
#include "StrataPanel/AISegPreparation.h"

#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <algorithm>

namespace strataview {

using namespace qorvex;

namespace {

// Volumes at least this many frames and A-scans are segmented at half size.
constexpr std::int64_t kHalvingSize = 640;
// The automatic crop's least height: the network's 416-row B-scans.
constexpr int kAutomaticCropRows = 416;

}  // namespace

AISegInputs prepareAISegInputs(const AISegView& view) {
    ArrayPtr volume = view.volume;
    if (!volume)
        throw ValueError(view.is_flatten ? QStringLiteral("the flattened OCT volume is not available")
                                         : QStringLiteral("no OCT volume"));
    if (volume->ndim() != 3) throw ValueError(QStringLiteral("the OCT volume %1 is not 3-D").arg(volume->shapeText()));
    AISegInputs inputs;
    inputs.is_flatten = view.is_flatten;
    // The offset map and the size are recorded before any halving, because runAISegmentation
    // scales its results back to raw_size and stores this map with the curves.
    inputs.parent_flatten_offset = view.flatten_offset;
    inputs.raw_size = {volume->dim(0), volume->dim(1), volume->dim(2)};

    ArrayPtr offset = view.flatten_offset;
    // Both axes must reach the limit: 640 x 500 stays whole, while 641 x 700 becomes 320 x 350 by
    // integer division. The offset map shrinks with the volume so that it still has one entry per
    // A-scan of the crop.
    if (volume->dim(0) >= kHalvingSize && volume->dim(2) >= kHalvingSize) {
        const std::int64_t F = volume->dim(0) / 2, W = volume->dim(2) / 2;
        volume = DataProcessing::resize_3d(volume, {F, volume->dim(1), W}, 0);
        if (offset) offset = DataProcessing::resize_3d(offset, {F, W}, 0);
        inputs.resized = true;
    }
    inputs.flatten_offset = offset;

    ArrayPtr grey = DataProcessing::mat2gray(volume);
    // Gives up this reference early, so that a halved copy nothing else holds does not stay in
    // memory during the crop.
    volume.reset();
    validate_oct_volume(grey);

    ArrayPtr crop;
    if (!view.roi) {
        SegmentationCropOptions options;
        options.min_height = kAutomaticCropRows;
        options.is_flatten = view.is_flatten;
        options.flatten_baseline = -1;
        options.flatten_offset = offset;
        auto [cropped, rows] = DataProcessing::crop_for_segmentation(grey, options);
        crop = std::move(cropped);
        inputs.top = rows.first;
        inputs.bottom = rows.second;
    } else {
        // The ROI boxes may hold an automatic ROI of another volume: clamp it
        // to the rows and refuse an empty or inverted one.
        const auto [top, bottom] = *view.roi;
        const std::int64_t rows = grey->dim(1);
        // With 500 rows, an ROI of 450..600 becomes 450..500, while 520..600 becomes 500..500 and
        // is refused.
        inputs.top = std::clamp<std::int64_t>(top, 0, rows);
        inputs.bottom = std::clamp<std::int64_t>(bottom, 0, rows);
        if (inputs.bottom <= inputs.top)
            throw ValueError(QStringLiteral("Invalid depth ROI (top %1, bottom %2)").arg(top).arg(bottom));
        crop = grey->slice(1, inputs.top, inputs.bottom);
    }
    grey.reset();
    validate_oct_volume(crop, QStringLiteral("OCT ROI crop"));
    inputs.octdata_crop = crop->contiguous();
    return inputs;
}

}  // namespace strataview
