#pragma once
// ScanState: the data of one StrataView window as one value. The volumes in
// their raw (as loaded), viewed and flattened forms, their display ranges,
// the curve store with its active set, the flattening results, the view
// transform, the AI label volume, the scan geometry and a data generation.
//
// The window holds exactly one state. Every change of data is an install:
// one of the with...() operations below builds the next state beside the
// current one (the current state is never touched, shared curve sets are
// copied before they change) and the window swaps it in only when the whole
// build succeeded (ScanStore::install); a failing step throws and
// leaves the window's state as it was. Installs compose:
//     next = scan.withVolumes({.oct = v}).withCurveSet(curves);
// Each swap bumps `generation`; background jobs remember the generation they
// started from and drop their results when it moved on.
//
// No widgets here: the texts of the window's boxes reach this type only as a
// ViewTransform and the flatten method text.

#include "ResolutionHelper/PyNumber.h"
#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/core/view_transform.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace qorvex {
struct FlattenResult;
}

// What a volume install brings. A member left unset keeps the loaded
// volume; set to null it unloads it.
struct VolumeInstall {
    std::optional<qorvex::ArrayPtr> oct = std::nullopt;
    std::optional<qorvex::ArrayPtr> octa = std::nullopt;
    // Load Data results and dropped volume files start unflattened; other
    // installs (workspace variables, bundles) keep the flattening state.
    bool resetFlattening = false;
    // Display ranges already worked out off the GUI thread (a load job's);
    // without one the install scans the volume for it.
    std::optional<std::array<double, 2>> octRange = std::nullopt;
    std::optional<std::array<double, 2>> octaRange = std::nullopt;
};

struct ScanState {
    using ArrayPtr = qorvex::ArrayPtr;
    using Range = std::array<double, 2>;

    // ---- volumes: current view, as loaded, flattened (view / as loaded)
    ArrayPtr oct_data;
    ArrayPtr octa_data;
    qorvex::VolumeSize volume_size{1, 1, 1};
    ArrayPtr oct_data_raw;
    ArrayPtr octa_data_raw;
    ArrayPtr oct_data_flatten;
    ArrayPtr octa_data_flatten;
    ArrayPtr oct_data_flatten_raw;
    ArrayPtr octa_data_flatten_raw;
    // ---- the last flattening
    ArrayPtr flatten_offset;  // none means the integer 0
    int flatten_baseline = -1;  // -1: no flattening result held
    std::array<int, 3> flatten_permute{0, 1, 2};
    QString current_flatten_method = QStringLiteral("None");  // the method the held result was made with
    // ---- curves
    qorvex::CurveStorePtr curve_data_dict;
    qorvex::CurveSetPtr gCurve_data;  // the store entry of the current view
    // ---- display ranges
    Range oct_data_range{0.0, 1.0};
    Range octa_data_range{0.0, 1.0};
    // ---- scan geometry as the resolution dialog produced it
    PyNumber resolution_width{1};
    PyNumber scan_width_mm{1};
    PyNumber resolution_height{1};
    PyNumber scan_height_mm{1};
    PyNumber resolution_depth{1};
    // ---- the view the current-view volumes and the active set are in
    qorvex::ViewTransform view;
    QString view_flatten = QStringLiteral("None");  // the flatten box of that view; "None": unflattened
    // ---- the label volume of the last AI run (kept by a reset)
    ArrayPtr gRF_labelVolume;
    // ---- bumped by every swap (ScanStore::install)
    quint64 generation = 0;

    bool hasVolume() const { return oct_data_raw || octa_data_raw || oct_data || octa_data; }
    // True when the view shows the flattened volumes.
    bool isFlattenedView() const { return view_flatten != QLatin1String("None"); }

    // ---- installs (each returns the next state; throws ValueError or
    // HostError, and changes nothing, when a step fails)

    // New OCT and/or OCTA volumes (3-D, no empty axis) with their display
    // ranges. An OCT volume discards a loaded OCTA volume of another shape;
    // an OCTA volume whose shape differs from the OCT volume it joins is
    // refused. The curve store is rebuilt from zero sets when it is missing
    // or of another size (the view then goes back to the identity); the view
    // is re-applied.
    ScanState withVolumes(const VolumeInstall& install) const;
    // A curve set read from a file, a drop, a workspace variable or a bundle:
    // stored under the key of its own view, made the active set, and its view
    // becomes the current one. Refused when its curves do not fit the loaded
    // volume in that view.
    ScanState withCurveSet(const qorvex::CurveSetPtr& set) const;
    // The result of an AI run started in `runView`: stored under that view's
    // key (when there is a store) and made the active set; `labels` becomes
    // gRF_labelVolume.
    ScanState withAiResult(const qorvex::ViewTransform& runView, const qorvex::CurveSetPtr& set,
                           const ArrayPtr& labels) const;
    // The view `view` with the flatten box at `flatten`: the four
    // current-view volumes and the active set follow (views, no copies).
    ScanState withView(const qorvex::ViewTransform& view, const QString& flatten) const;
    // A finished flattening made with `method`: its volumes, offset, baseline
    // and axis order, recorded in a copy of the curve store; the current view
    // is re-applied.
    ScanState withFlattening(const QString& method, const qorvex::FlattenResult& result) const;
    ScanState withResolution(const std::array<PyNumber, 3>& resolution, const std::array<PyNumber, 2>& scan_size) const;
    // The state of a window that has loaded nothing; keeps gRF_labelVolume
    // and the generation.
    ScanState fresh() const;

    // The display range of a volume: the nan-aware [min, max]; [0, 1] for a
    // missing or empty volume or a non-finite end; [min, min + 1] when
    // max <= min.
    static Range displayRange(const ArrayPtr& volume);
};
