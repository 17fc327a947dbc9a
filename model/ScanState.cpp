/*
 * Builds each next state of the window's data on a local copy, so a throw at any step drops the
 * half-built state. The volumes as loaded, the view and the curve store are the sources; applyView
 * derives the four viewed volumes and the active curve set from them. It therefore runs after the
 * sources are settled, and a curve set chosen by hand must be assigned after it. The store is
 * shared through a pointer between copies of the state, which is why it is cloned before a set is
 * put in.
 */
#include "model/ScanState.h"

#include "model/volume_view_limits.h"
#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <cmath>

using qorvex::ArrayPtr;
using qorvex::ValueError;
using qorvex::ViewTransform;

namespace {

// A null volume passes, since it stands for an unloaded slot. The rank is tested first, so dim(i)
// is read only for a 3-D array. The view limits come last: 1 x 1 x 500 has no empty axis, but is
// refused there for having a single row.
void requireVolume(const ArrayPtr& volume, const char* what) {
    if (!volume) return;
    bool ok = volume->ndim() == 3;
    for (int i = 0; ok && i < 3; ++i) ok = volume->dim(i) >= 1;
    if (!ok) throw ValueError(QStringLiteral("the %1 data of shape %2 is not a 3-D volume").arg(what, volume->shapeText()));
    if (const QString why = strataview::volumeViewProblem(volume->shape()); !why.isEmpty())
        throw ValueError(QStringLiteral("the %1 data of shape %2 cannot be shown: %3").arg(what, volume->shapeText(), why));
}

qorvex::VolumeSize sizeOf(const ArrayPtr& volume) { return {volume->dim(0), volume->dim(1), volume->dim(2)}; }

// The current-view volumes and the active set of `s.view`.
void applyView(ScanState& s) {
    if (s.curve_data_dict) {
        // A first lookup builds the view's zero set: in a copy, so that the
        // state this one was made from stays as it was.
        const QString key = s.view.curveKey();
        if (!s.curve_data_dict->isBuilt(key)) s.curve_data_dict = s.curve_data_dict->clone();
        s.gCurve_data = s.curve_data_dict->get(key);
    }
    s.oct_data = s.view.apply(s.oct_data_raw);
    s.octa_data = s.view.apply(s.octa_data_raw);
    s.oct_data_flatten = s.view.apply(s.oct_data_flatten_raw);
    s.octa_data_flatten = s.view.apply(s.octa_data_flatten_raw);
}

// A known range counts only together with a volume; a null volume gets [0, 1] whatever range came
// with it.
ScanState::Range rangeOf(const ArrayPtr& volume, const std::optional<ScanState::Range>& known) {
    return volume && known ? *known : ScanState::displayRange(volume);
}

// The viewed octa_data still holds the old volume until the caller runs applyView.
void dropOcta(ScanState& s) {
    s.octa_data_raw.reset();
    s.octa_data_range = {0.0, 1.0};
}

}  // namespace

// nanMinMax skips NaN but lets infinities through, so a single infinity gives [0, 1] for the whole
// volume. A constant volume of 7 gives [7, 8], which keeps the width above zero.
ScanState::Range ScanState::displayRange(const ArrayPtr& volume) {
    if (!volume || volume->size() == 0) return {0.0, 1.0};
    const auto mm = qorvex::nanMinMax(*volume);
    if (!mm.found || !std::isfinite(mm.min) || !std::isfinite(mm.max)) return {0.0, 1.0};
    return {mm.min, mm.max > mm.min ? mm.max : mm.min + 1.0};
}

ScanState ScanState::withVolumes(const VolumeInstall& install) const {
    if (install.oct) requireVolume(*install.oct, "OCT");
    if (install.octa) requireVolume(*install.octa, "OCTA");
    ScanState next = *this;
    if (install.oct) {
        next.oct_data_raw = *install.oct;
        next.oct_data_range = rangeOf(next.oct_data_raw, install.octRange);
        // A lone OCT of another shape wins over the loaded OCTA. When the install also brings an
        // OCTA, nothing is dropped here, because the old one is replaced below and the new pair is
        // compared there.
        if (next.oct_data_raw && next.octa_data_raw && !install.octa &&
            next.octa_data_raw->shape() != next.oct_data_raw->shape())
            dropOcta(next);
    }
    if (install.octa) {
        next.octa_data_raw = *install.octa;
        next.octa_data_range = rangeOf(next.octa_data_raw, install.octaRange);
        // The OCT compared here is the one just installed, or else the one already loaded; without
        // an OCT, any OCTA shape accepted by requireVolume is taken.
        if (next.oct_data_raw && next.octa_data_raw && next.octa_data_raw->shape() != next.oct_data_raw->shape())
            throw ValueError(QStringLiteral("The OCTA data size %1 does not match the OCT data size %2")
                                 .arg(next.octa_data_raw->shapeText(), next.oct_data_raw->shapeText()));
    }
    if (install.oct || install.octa) {
        // A flattening of other volumes does not fit the new ones: drop it,
        // so that the next view with a flatten method flattens again.
        next.oct_data_flatten_raw.reset();
        next.octa_data_flatten_raw.reset();
        next.flatten_offset.reset();
        next.flatten_baseline = -1;
        next.flatten_permute = {0, 1, 2};
    }
    // Only the method texts depend on this flag; the flattened arrays are already gone when the
    // install named a volume.
    if (install.resetFlattening) {
        next.current_flatten_method = QStringLiteral("None");
        next.view_flatten = QStringLiteral("None");
    }
    // If both volumes are loaded their shapes agree by now, so either gives the size. With
    // neither, size, store and view stay as they were.
    if (const ArrayPtr& loaded = next.oct_data_raw ? next.oct_data_raw : next.octa_data_raw) {
        next.volume_size = sizeOf(loaded);
        // A store of equal size is kept, so its curve sets and the current view outlive the
        // loading of another volume with the same dimensions.
        if (!next.curve_data_dict || next.curve_data_dict->volumeSize() != next.volume_size) {
            next.curve_data_dict = qorvex::create_zero_curve_dict(next.volume_size[0], next.volume_size[1],
                                                                   next.volume_size[2]);
            next.view = ViewTransform{};
        }
    }
    applyView(next);
    return next;
}

ScanState ScanState::withCurveSet(const qorvex::CurveSetPtr& set) const {
    if (!set) throw ValueError(QStringLiteral("no segmentation to install"));
    const ViewTransform setView = ViewTransform::parse(set->permute, set->flip);
    ScanState next = *this;
    const bool loaded = oct_data_raw || octa_data_raw;
    if (loaded) {
        // A curve holds one value per frame and A-scan of the set's own view, so the row axis is
        // left out: for 100 x 512 x 500 in the identity view, each curve must be 100 x 500.
        const auto shape = setView.viewShape(volume_size);
        for (const auto& [name, curve] : set->curves)
            if (!curve || curve->shape() != qorvex::Shape{shape[0], shape[2]})
                throw ValueError(QStringLiteral("The segmentation '%1' of shape %2 does not fit the volume of shape %3")
                                     .arg(name, curve ? curve->shapeText() : QStringLiteral("none"),
                                          qorvex::shapeText({volume_size.begin(), volume_size.end()})));
    }
    // Without a loaded volume the set's own size decides. If it has none either, the store is left
    // alone and the set becomes active without being stored.
    const std::optional<qorvex::VolumeSize> size = loaded ? std::optional(volume_size) : set->volume_size;
    if (size) {
        // Cloning a store of the right size keeps the sets of its other views; a store of another
        // size is replaced by zero sets.
        next.curve_data_dict = curve_data_dict && curve_data_dict->volumeSize() == *size
                                   ? curve_data_dict->clone()
                                   : qorvex::create_zero_curve_dict((*size)[0], (*size)[1], (*size)[2]);
        next.curve_data_dict->set(setView.curveKey(), set);
    }
    next.view = setView;
    applyView(next);
    // Has to follow applyView, which takes the active set from the store and would overwrite this
    // one, for instance when the set had no size and was not stored.
    next.gCurve_data = set;
    return next;
}

ScanState ScanState::withAiResult(const ViewTransform& runView, const qorvex::CurveSetPtr& set,
                                  const ArrayPtr& labels) const {
    if (!set) throw ValueError(QStringLiteral("no segmentation to install"));
    ScanState next = *this;
    if (curve_data_dict) {
        next.curve_data_dict = curve_data_dict->clone();
        next.curve_data_dict->set(runView.curveKey(), set);
    }
    // The view and the volumes do not change, so applyView is not needed; it would also replace
    // this set by the store entry of the current view.
    next.gCurve_data = set;
    next.gRF_labelVolume = labels;
    return next;
}

ScanState ScanState::withView(const ViewTransform& viewTransform, const QString& flatten) const {
    ScanState next = *this;
    next.view = viewTransform;
    next.view_flatten = flatten;
    applyView(next);
    return next;
}

ScanState ScanState::withFlattening(const QString& method, const qorvex::FlattenResult& result) const {
    // Each loaded volume needs its flattened counterpart, otherwise the flattened view would lack
    // a volume that the plain view has.
    if (oct_data_raw && !result.oct) throw ValueError(QStringLiteral("the flattening returned no OCT volume"));
    if (octa_data_raw && !result.octa) throw ValueError(QStringLiteral("the flattening returned no OCTA volume"));
    requireVolume(result.oct, "flattened OCT");
    requireVolume(result.octa, "flattened OCTA");
    ScanState next = *this;
    if (curve_data_dict)
        next.curve_data_dict = qorvex::DataProcessing::add_flatten_parameters_in_curve_dict(
            curve_data_dict->clone(), result.offset, result.baseline, result.permute);
    // Records how the held result was made; view_flatten, which says what is shown, is left for
    // withView to change.
    next.current_flatten_method = method;
    next.oct_data_flatten_raw = result.oct;
    next.octa_data_flatten_raw = result.octa;
    next.flatten_offset = result.offset;
    next.flatten_baseline = result.baseline;
    next.flatten_permute = result.permute;
    applyView(next);
    return next;
}

ScanState ScanState::withResolution(const std::array<PyNumber, 3>& resolution,
                                    const std::array<PyNumber, 2>& scan_size) const {
    ScanState next = *this;
    next.resolution_width = resolution[0];
    next.resolution_height = resolution[1];
    next.resolution_depth = resolution[2];
    next.scan_width_mm = scan_size[0];
    next.scan_height_mm = scan_size[1];
    return next;
}

ScanState ScanState::fresh() const {
    ScanState next;
    next.gRF_labelVolume = gRF_labelVolume;
    // Keeping the count stops a job started before the reset from matching a number reached again
    // from 0.
    next.generation = generation;
    return next;
}
