#pragma once
// The two B-frame views: B-frame A (OCT with the OCTA overlay) and B-frame B
// (the fast frame or the slow-scan cut, where boundaries are edited), their
// colour bars and window boxes, B-frame B's type, the curves toggle of
// B-frame A, the background pixel work of interactive redraws, and the image
// stacks saved from the plots. It owns those widgets and the state below.
// Boundary edits are written into the host's active curve set.

#include "StrataPanel/EnfaceView.h"
#include "StrataPanel/PanelHost.h"
#include "UpdateUIItems.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/plot/colormap.h"
#include "qorvex/render/bframe_scheduler.h"

#include <QObject>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class BoundaryControls;
class QDoubleSpinBox;
class QPushButton;
class QWidget;
namespace qorvex::host {
class CurveEditorPlot;
struct CurvePen;
}  // namespace qorvex::host
namespace qorvex::plot {
struct StackWriteRequest;
class ColorBar;
class ImageItem;
class PlotView;
}  // namespace qorvex::plot
namespace qorvex::render {
class BFrameRefreshWorker;
}

// The form's controls of the B-frame views.
struct BFrameControls {
    QDoubleSpinBox* octaLow;  // B-frame A's bar: the OCTA window
    QDoubleSpinBox* octaHigh;
    QDoubleSpinBox* octLow;  // B-frame B's bar: the OCT window of both views
    QDoubleSpinBox* octHigh;
    QPushButton* type;
    QPushButton* curvesA;
};

class BFrameViews : public QObject {
    Q_OBJECT
public:
    BFrameViews(BFrameControls controls, std::shared_ptr<PanelHost> host, const BoundaryControls& boundaries,
                bool darkMenus, QWidget* parent);
    ~BFrameViews() override;

    // The views' widgets, for laying them out and for tests.
    struct Widgets {
        qorvex::plot::PlotView *viewA, *viewB;
        QWidget *barHolderA, *barHolderB;
        qorvex::host::CurveEditorPlot *plotA, *plotB;
        qorvex::plot::ImageItem *octA, *octaA, *octB;
        qorvex::plot::ColorBar *barA, *barB;
    };
    Widgets widgets() const;

    // ---- display state
    QString bframe_b_type = QStringLiteral("Fast");  // "Fast" or "Slow"
    int _bframe_b_slow_idx = 0;                      // the slow-scan cut's A-scan
    bool _bframeA_curves_visible = true;             // B-frame A draws its curves
    SlowCut slowCut() const { return {bframe_b_type == QLatin1String("Slow"), _bframe_b_slow_idx}; }
    // The keyboard modifiers Ctrl-hover reads; the application's state when unset.
    void setKeyboardModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
        m_keyboardModifiers = std::move(source);
    }

    // ---- the redraw
    // Draws the B-frame parts of `items` now; the heavy ones drawn void the
    // background jobs in flight.
    void refresh(const UpdateUIItems& items);
    // Sends the heavy parts of `items` to the background worker.
    void _schedule_bframe_pixel_work(qorvex::render::HeavyViews heavy);
    void _ensureVolumeDataOnPlots(const qorvex::ArrayPtr& oct_data);
    // The serial of the volume the plots hold; none after a reset.
    std::optional<std::uint64_t> volumeOnPlots() const { return _cached_volume_key; }
    qorvex::render::BFrameRefreshWorker* _bframe_worker_instance();
    void clear();  // empties the images and plots; jobs in flight paint nothing
    void close();  // empties the plots and closes the views and colour bars
    void reset();  // new data: the slow cut back to 0, the volume cache dropped
    void autoRange();
    void setMenuStyle(const QString& styleSheet);
    // Waits for a running pixel job at most `waitMs`.
    void waitForWorker(int waitMs);
    // Disconnects the worker and lets it end on its own.
    void releaseWorker();
    void _clamp_slow_scan_idx();
    // Moves the slow-scan cut (clamped); true when it moved.
    bool _setSlowScanIdx(int idx, bool refresh = true);
    // Whether stored edits are marked for interpolation.
    void setInterpolationSource(std::function<bool()> source) { m_interpolationOn = std::move(source); }

signals:
    void redrawRequested(const UpdateUIItems& items);
    // Interactive changes: the light parts at once, the heavy ones in the background.
    void backgroundRedrawRequested(const UpdateUIItems& items);
    // An edit of `key` is about to be stored: the en-face view shows that boundary.
    void boundaryEditStoring(const QString& key);
    // A stored edit corrected A-scans firstAscan .. lastAscan of `frame`
    // (sent while interpolation is on).
    void boundaryEdited(const QString& key, int frame, double firstAscan, double lastAscan);
    void correctorShown(const QString& editorType);
    void typeChanged(bool slow);

public slots:
    void onBframeAMousePos(std::optional<QPointF> pos);
    void onBframeBMousePos(std::optional<QPointF> pos);
    void _on_SegData_Edited(int idx, QVector<double> curve);
    void _on_CurveEdit_range_changed(int idx, QPair<double, double> bounds);
    void setEditorType(const QString& text);

private:
    void onChangeBframeType();
    void onToggleBframeACurves();
    void onColormap_changed(qorvex::plot::ColorBar* bar);
    void onDoubleSpinBox_bframeA_cmbar_low_changed();
    void onDoubleSpinBox_bframeA_cmbar_heigh_changed();
    void onDoubleSpinBox_bframeB_cmbar_low_changed();
    void onDoubleSpinBox_bframeB_cmbar_heigh_changed();
    void _on_CurveEditorType_Changed(const QString& editorType);
    void _invalidateVolumeCache();
    bool _isCtrlPressed() const;
    void _sync_bframe_b_corrector_menu();
    int _curve_frame_idx(const qorvex::CurveSet* curve_data) const;
    std::optional<std::pair<double, double>> _oct_display_levels() const;
    qorvex::ArrayPtr _oct_volume_as_display_uint8() const;
    std::pair<qorvex::ArrayPtr, std::optional<std::vector<qorvex::ArrayPtr>>> _slow_scan_volume_for_save() const;
    void _bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* plot);
    qorvex::plot::StackWriteRequest _stack_with_panel_contrast(const qorvex::host::CurveEditorPlot* plot,
                                                               const QString& saveType,
                                                               qorvex::plot::StackWriteRequest request) const;
    void _start_save_worker(const qorvex::plot::StackWriteRequest& request);
    void _on_bframe_result(quint64 token, const qorvex::render::BFrameResultPtr& payload, const QString& error);
    bool _octaShown(const qorvex::ArrayPtr& octa) const;
    qorvex::render::Window _octWindowOf(const qorvex::NdArray& oct) const;
    qorvex::render::Window _octaWindowOf(const qorvex::NdArray& octa) const;
    qorvex::render::OverlayColorsPtr _octa_overlay_colors();
    QVector<qorvex::host::CurvePen> _curvePens(const qorvex::CurveSet& set, bool bframeA) const;

    BFrameControls m_controls;
    std::shared_ptr<PanelHost> m_host;
    const BoundaryControls& m_boundaries;
    QWidget* m_parent;
    QPointer<QWidget> m_barHolderA, m_barHolderB;
    QPointer<qorvex::plot::ColorBar> m_barA, m_barB;
    QPointer<qorvex::plot::PlotView> m_viewA, m_viewB;
    QPointer<qorvex::host::CurveEditorPlot> m_plotA, m_plotB;
    QPointer<qorvex::plot::ImageItem> m_octA, m_octaA, m_octB;
    std::function<bool()> m_interpolationOn;
    std::function<Qt::KeyboardModifiers()> m_keyboardModifiers;
    // The boundary whose edit was just stored, until its range arrives: only
    // a stored edit is marked for interpolation.
    std::optional<int> _stored_edit_idx;
    // The background B-frame worker (made on first use) and the generation
    // tokens of its jobs.
    QPointer<qorvex::render::BFrameRefreshWorker> _bframe_worker;
    qorvex::render::BFrameScheduler _bframe_scheduler;
    std::optional<std::uint64_t> _cached_volume_key;  // serial of the volume on the plots
    qorvex::plot::ColorMapPtr _cached_octa_cmap;
    qorvex::render::OverlayColorsPtr _cached_octa_lut;  // the overlay colours of _cached_octa_cmap
};
