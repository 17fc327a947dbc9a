#pragma once
// What the segmentation panel reads and writes of the window that hosts it.
// The main window implements it; the panel never sees the main window class
// itself (the main-window library links the panel library, not the other way
// round), and tests hand the panel a fake host.
//
// Every widget getter may return null (a host that is going away); the panel
// checks before use. Arrays are the host's own immutable objects.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/core/view_transform.h"

#include <QString>
#include <QtGlobal>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QStatusBar;

class PanelHost {
public:
    virtual ~PanelHost() = default;

    // ---- data the host owns
    virtual qorvex::ArrayPtr oct_data() const = 0;
    virtual qorvex::ArrayPtr octa_data() const = 0;
    virtual qorvex::ArrayPtr oct_data_flatten() const = 0;
    virtual qorvex::ArrayPtr octa_data_flatten() const = 0;
    virtual std::array<double, 2> oct_data_range() const = 0;
    virtual std::array<double, 2> octa_data_range() const = 0;
    // The flattening offset map of the loaded volume; null means 0.
    virtual qorvex::ArrayPtr flatten_offset() const = 0;
    // The curve sets of every view of the loaded volume; null before a load.
    virtual qorvex::CurveStorePtr curve_data_dict() const = 0;
    // The active curve set (the store entry itself); null while nothing is loaded.
    virtual qorvex::CurveSetPtr gCurve_data() const = 0;
    // The view (axis order and flip) the volumes above are in, and whether
    // it shows the flattened volumes (oct_data_flatten, octa_data_flatten).
    virtual qorvex::ViewTransform viewTransform() const = 0;
    virtual bool flattenedView() const = 0;
    // Moves on whenever the host's data is replaced (a load, a reset, a view
    // change, an install); background results made from older data are
    // dropped. A host that does not count its data keeps it at 0.
    virtual quint64 dataGeneration() const { return 0; }

    // ---- the host's form widgets the panel reads
    virtual QSpinBox* spinBox_frameIdx() const = 0;  // 1-based frame
    virtual QSpinBox* spinBox_roi_top() const = 0;
    virtual QSpinBox* spinBox_roi_bot() const = 0;
    virtual QComboBox* comboBox_permute() const = 0;
    virtual QComboBox* comboBox_flip() const = 0;
    virtual QCheckBox* checkBox_OCTA() const = 0;
    virtual QStatusBar* statusbar() const = 0;

    // ---- status read-outs the panel writes
    virtual QLabel* status_mouse_pos() const = 0;
    virtual QLabel* status_pixel_value_pos() const = 0;

    // ---- host operations
    virtual void on_saveData() = 0;
    virtual bool _isCtrlBrowseActive() const = 0;
    virtual void _scheduleBrowseRefresh() = 0;
    virtual void _update_data_status_bar() = 0;

    // ---- what a finished AI segmentation installs
    // Stores `curves` in the curve store under the key of `runView` (the view
    // current when the run started; when there is a store), makes it the
    // active set and keeps `labels` as the label volume (gRF_labelVolume).
    // Throws, changing nothing, when the install fails.
    virtual void installAiResult(const qorvex::ViewTransform& runView, qorvex::CurveSetPtr curves,
                                 qorvex::ArrayPtr labels) = 0;
};
