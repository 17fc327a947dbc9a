// Flattening of OCT and OCTA volumes along a reference boundary.

#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/utils/utilsDataProcessing_kernels.h"

#include "qorvex/core/errors.h"

#include <algorithm>
#include <cmath>

namespace qorvex {

namespace {

using dataprocessing::requireVolume;

// "auto" means the volume is already ordered frames x rows x A-scans; other text goes to
// parsePermute.
std::array<int, 3> axisOrder(const QString& permute) {
    if (permute == QLatin1String("auto")) return {0, 1, 2};
    return parsePermute(permute);
}

// Null passes through, so an absent OCT or OCTA volume stays absent, and the identity order hands
// back the same array.
ArrayPtr reordered(const ArrayPtr& volume, const std::array<int, 3>& axes) {
    if (!volume || axes == std::array<int, 3>{0, 1, 2}) return volume;
    return volume->transpose({axes[0], axes[1], axes[2]});
}

// The reference as depths, frames x A-scans; gaps (not finite, not above 0,
// not inside the volume) become NaN.
std::vector<double> referenceDepths(const ArrayPtr& reference, std::int64_t frames, std::int64_t rows,
                                    std::int64_t ascans, bool* any) {
    if (!reference) throw ValueError(QStringLiteral("no reference boundary to flatten to"));
    if (reference->shape() != Shape{frames, ascans} || reference->dtype() == DType::Bool)
        throw ValueError(QStringLiteral("the reference boundary of shape %1 does not fit %2 frames x %3 A-scans")
                             .arg(reference->shapeText())
                             .arg(frames)
                             .arg(ascans));
    // A copy, so marking the gaps does not touch the caller's boundary.
    std::vector<double> depth = reference->toVector<double>();
    *any = false;
    for (double& d : depth) {
        // Row 0 counts as a gap: with 100 rows, 0 and 100 are dropped while 0.5 and 99.5 stay.
        if (std::isfinite(d) && d > 0.0 && d < static_cast<double>(rows)) *any = true;
        else d = std::nan("");
    }
    return depth;
}

}  // namespace

// Builds a depth surface from the reference, takes its mean row as baseline and shifts each A-scan
// so that the surface lands on that row. Both volumes get the same shifts and stay aligned voxel
// by voxel.
FlattenResult DataProcessing::flatten_oct_octa(const ArrayPtr& oct, const ArrayPtr& octa, const FlattenOptions& options) {
    if (!oct && !octa) throw ValueError(QStringLiteral("no volume to flatten"));
    const bool fitting = options.method == QLatin1String("Fitting");
    if (!fitting && options.method != QLatin1String("RPE-BM"))
        throw ValueError(QStringLiteral("unknown flatten method '%1'").arg(options.method));
    const auto axes = axisOrder(options.permute);

    FlattenResult result;
    result.permute = axes;
    const ArrayPtr octView = reordered(oct, axes);
    const ArrayPtr octaView = reordered(octa, axes);
    if (octView) requireVolume(octView, "OCT");
    if (octaView) requireVolume(octaView, "OCTA");
    if (octView && octaView && octView->shape() != octaView->shape())
        throw ValueError(QStringLiteral("the OCT volume %1 and the OCTA volume %2 differ in shape")
                             .arg(octView->shapeText(), octaView->shapeText()));
    // At least one view exists, as the case of two missing volumes was rejected at the start; if
    // both exist, their shapes are equal.
    const Shape shape = (octView ? octView : octaView)->shape();
    const std::int64_t F = shape[0], R = shape[1], A = shape[2];

    bool any = false;
    const auto reference = referenceDepths(options.reference_curve, F, R, A, &any);
    // Built without the Uninitialized tag, because the early return below hands the map out
    // unwritten as a shift of zero.
    ArrayBuilder offsetMap(DType::Float64, {F, A});
    double* offset = offsetMap.data<double>();
    if (!any) {
        // Nothing segmented yet: flattening changes nothing.
        result.oct = octView;
        result.octa = octaView;
        result.offset = std::move(offsetMap).finish();
        return result;
    }

    const auto surface = fitting ? dataprocessing::fittedSurface(reference, F, A) : dataprocessing::filledSurface(reference, F, A);
    double sum = 0;
    for (double s : surface) sum += s;
    // The surface cannot be empty here: `any` was set by at least one usable point.
    const double mean = sum / static_cast<double>(surface.size());
    result.baseline = static_cast<int>(std::clamp<double>(std::nearbyint(mean), 0.0, static_cast<double>(R - 1)));
    const double bound = static_cast<double>(R);
    // Surface depths 40, 50 and 60 give baseline 50 and offsets 10, 0 and -10; a positive offset
    // moves an A-scan to higher rows. The clamp matters for a fitted surface that runs outside the
    // volume.
    for (std::size_t i = 0; i < surface.size(); ++i)
        offset[i] = std::clamp(result.baseline - std::nearbyint(surface[i]), -bound, bound);
    result.offset = std::move(offsetMap).finish();

    // Sign 1 applies the map as stored.
    const auto shifts = dataprocessing::wholeOffsets(*result.offset, F, A, R, 1);
    if (octView) result.oct = dataprocessing::shiftAScans(*octView, shifts);
    if (octaView) result.octa = dataprocessing::shiftAScans(*octaView, shifts);
    return result;
}

}  // namespace qorvex
