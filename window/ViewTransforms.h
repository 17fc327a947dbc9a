#pragma once
// The view boxes (flattening, axis order, mirroring) and the depth region of
// interest. A view change derives the displayed volumes from the loaded ones
// (flattening in a background job behind a progress dialog) and installs
// them; a view that cannot be made puts the boxes back to the shown one.

#include "window/PanelLookup.h"

#include "qorvex/core/guard.h"
#include "qorvex/core/ndarray.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

class FrameBrowser;
class QComboBox;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QWidget;
class ScanStore;
struct ScanState;
class StatusReadouts;
namespace qorvex {
class ViewTransform;
}
namespace qorvex::workers {
class Job;
}

class ViewTransforms final : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QComboBox* flatten;
        QComboBox* permute;
        QComboBox* flip;
        QSpinBox* roiTop;
        QSpinBox* roiBottom;
        QPushButton* autoRoi;
    };
    // `showViews(autoRange, roiUpdate)` redraws the panel's views; `window`
    // parents the progress dialog.
    ViewTransforms(const Widgets& widgets, ScanStore& store, FrameBrowser& frames, StatusReadouts& readouts,
                   QStatusBar* status, QWidget* window, PanelLookup panel,
                   std::function<void(bool autoRange, bool roiUpdate)> showViews);

    // The view the boxes name, installed (flattening first when needed).
    void onTransform_changed();
    void onPermute_changed(const QString& state);
    void onFlip_changed(const QString& state);
    // The depth region worked out for the current volume, shown and drawn.
    void onAutoROI();
    void onROIChanged();
    static std::pair<int, int> _calculate_roi_safe(const qorvex::ArrayPtr& volume_data);
    // "LeftRight" and "UpDown" as the flip box names them; "" is "None".
    static QString _ui_flip_text(const QString& flip);

    // Puts the boxes back to the view of the current volumes.
    void showScanView();
    // The view-dependent widgets after a new view was swapped in; `knownRoi`:
    // the depth region already worked out for the current OCT volume (by its
    // load job); without one it is computed here.
    void finishViewChange(const std::optional<std::pair<int, int>>& knownRoi = std::nullopt);
    // The depth region's limits for volumes of `rows` depth rows.
    void setRoiLimits(int rows);
    // After an install that leaves an OCTA volume without OCT: the frame
    // count and the frame and depth-ROI limits become the OCTA's (a view
    // change alone leaves them).
    void showLimitsOfOctaAlone();
    // The boxes' texts of the axis order and the mirroring.
    QString permuteText() const;
    QString flipText() const;
    // The boxes and the region back to an empty window's.
    void clearView();
    // The running flattening; none when none runs.
    qorvex::workers::Job* flattenJob() const;

private:
    // Flattens the loaded volumes with `method` in a background job, then
    // shows `view` flattened; a failure puts the boxes back.
    void startFlattening(const QString& method, const qorvex::ViewTransform& view);
    // Logs a failed flattening, puts the boxes back and shows "Error: <what>".
    qorvex::Guard flattenGuard();
    const ScanState& scan() const;
    // The automatic depth region of the shown volume ("Computing ROI..." while
    // it is worked out).
    std::pair<int, int> computedRoi();
    // Puts `roi` into the boxes without redrawing.
    void showRoi(const std::pair<int, int>& roi);

    Widgets m_w;
    ScanStore& m_store;
    FrameBrowser& m_frames;
    StatusReadouts& m_readouts;
    QStatusBar* m_status;
    QWidget* m_window;
    PanelLookup m_panel;
    std::function<void(bool, bool)> m_showViews;
    QPointer<qorvex::workers::Job> m_flattenJob;
};
