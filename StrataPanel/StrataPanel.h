#pragma once
// StrataPanel: the segmentation panel the main window hosts. Four views in
// docks (B-frame A with the OCTA overlay, B-frame B, the en-face view and the
// 3-D surface view), the side control panel (device, AI run, interpolation,
// saving, corrector, one colour / line-style / visibility row per boundary),
// and the handlers that keep them in step with the host window.
//
// One source file per concern: StrataPanel_setup.cpp (construction and
// wiring), _views (colour bars, plots, 3-D view), _docks, _theme, _lifecycle,
// _progress, _icons, _vtk, and the handler files _keys, _boundaries,
// _colorwindows, _bframe_type, _readouts, _indicator, _edits, _ai, _interp, _enface,
// _3d, _refresh.
//
// The panel reaches its main window only through PanelHost. It never outlives
// its worker threads: a closing or destroyed panel disconnects them, asks them
// to stop, waits a bounded time and lets a thread still running delete itself.

#include "StrataPanel/InferenceDevices.h"
#include "StrataPanel/PanelHost.h"
#include "StrataPanel/StrataPanelBase.h"
#include "UpdateUIItems.h"

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/colormap.h"
#include "qorvex/render/bframe_scheduler.h"
#include "qorvex/sdk/event_bus.h"

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QThread>
#include <QVector>

#include <cstdint>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class Dock;
class DockArea;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGraphicsObject;
class QLayout;
class QProgressDialog;
class QSizePolicy;
class Ui_StrataPanel;
class Ui_StrataSideControlPanel;

namespace qorvex::workers {
class Job;
}
namespace weightstore {
class ModelFileManager;
}

namespace qorvex::plot {
struct StackWriteRequest;
class ColorBar;
class ColorButton;
class ImageItem;
class PlotDataItem;
class PlotView;
}  // namespace qorvex::plot
namespace qorvex::host {
class CurveEditorPlot;
class IndicatorPlot;
struct CurvePen;
}  // namespace qorvex::host
namespace qorvex::render {
class BFrameRefreshWorker;
}
namespace qorvex::sdk {
class AppContext;
}
namespace qorvex {
class InferenceSession;
}
namespace qorvex::enface {
struct RowMaps;
class SlabProjector;
}  // namespace qorvex::enface
namespace strataview {
class AISegWorker;
}

// One boundary's row of controls; `color`'s colour is the drawing colour,
// `line` index 0 draws dashed, `visible` checked shows the boundary.
struct BoundaryUi {
    QString key;
    qorvex::plot::ColorButton* color = nullptr;
    QComboBox* line = nullptr;
    QCheckBox* visible = nullptr;
};

// Splitter sizes of the initial dock widths for a dock area `total` pixels
// wide: each B-frame gets `share`, the en-face/3-D column `rest`.
struct DockWidthShares {
    int share;
    int rest;
};
DockWidthShares computeInitialDockShares(int total);

// The dock area's style sheet for the dark theme or the light one.
QString buildDockAreaStyleSheet(bool dark);
// The colour-map menus' style sheet.
QString colorMapMenuStyleSheet(bool dark);
inline const QString kDockStyle =
    QStringLiteral("Dock > QWidget { border: none; border-radius: 0px; margin: 0px; padding: 0px; }");

class StrataPanel : public StrataPanelBase {
    Q_OBJECT
public:
    // Builds the whole panel. The theme comes from the context's theme
    // manager when there is one, else from `theme`. Throws what a failing
    // step throws (the main window reports it).
    explicit StrataPanel(std::shared_ptr<PanelHost> parentWindow, qorvex::sdk::AppContext* app_context = nullptr,
                         QString theme = QStringLiteral("dark"));
    ~StrataPanel() override;

    // ---- what the main window calls (StrataPanelBase)
    QWidget* controlWidget() const override { return StrataCtrlPanelWidget; }
    void onTabChanged(bool autoRange = false, bool roi_update = false) override;
    void reset_state() override;
    void closePanel(QCloseEvent* event) override { closeEvent(event); }
    void _refreshGUI(const UpdateUIItems& updateItems, bool browse_mode = false) override;
    void request_bframe_refresh(const UpdateUIItems& updateItems, bool browse_mode = false) override;
    void _refreshBrowseFrame() override;
    void _ensureVolumeDataOnPlots(const qorvex::ArrayPtr& oct_data) override;

    // ---- test seams
    // Sees every redraw request before it is carried out: `kind` is
    // "_refreshGUI" or "request_bframe_refresh".
    using RedrawObserver = std::function<void(const QString& kind, const UpdateUIItems& items, bool browse_mode)>;
    void setRedrawObserver(RedrawObserver observer) { m_redrawObserver = std::move(observer); }
    // How long closing waits for a running B-frame worker (2500 ms).
    int closeWaitMs() const { return m_closeWaitMs; }
    void setCloseWaitMs(int ms) { m_closeWaitMs = ms; }
    // How long tearing the panel down waits for each worker before leaving it
    // to delete itself when it ends.
    int teardownWaitMs() const { return m_teardownWaitMs; }
    void setTeardownWaitMs(int ms) { m_teardownWaitMs = ms; }
    qorvex::sdk::SubscriptionToken themeSubscription() const { return m_themeSubscription; }
    bool has3DView() const;
    int multiCurveActorCount() const;
    QColor background3D() const;  // the renderer's background; invalid without a 3-D view
    // The keyboard modifiers _isCtrlPressed() reads; the application's state
    // when unset.
    std::function<Qt::KeyboardModifiers()> keyboardModifiersSource;
    // Sees the region of every stored boundary edit: its boundary, frame and
    // first and last corrected A-scan.
    std::function<void(const QString& key, int frame, double firstAscan, double lastAscan)> interpRegionObserver;
    // The boundary whose edit was just stored, until its range arrives: only
    // a stored edit is marked for interpolation.
    std::optional<int> _stored_edit_idx;

    // ---- icons
    // A new icon for one of the panel's icon names, or none.
    static std::optional<QIcon> getIcon(const QString& iconName);

    // ---- links and theme
    std::shared_ptr<PanelHost> parentWindow;
    QPointer<qorvex::sdk::AppContext> app_context;
    QString theme;

    // ---- forms and side controls
    std::unique_ptr<Ui_StrataPanel> ui;
    std::unique_ptr<Ui_StrataSideControlPanel> controlPanel;
    QPointer<QWidget> StrataCtrlPanelWidget;
    std::vector<InferenceDevice> available_devices;
    qorvex::plot::ColorButton* ui_pushButton_pvd_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_ilm_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_nflgcl_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_gclipl_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_iplinl_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_inlopl_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_oplonl_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_elm_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_ez_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_eziz_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_izrpe_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_rpebm_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_sathal_color = nullptr;
    qorvex::plot::ColorButton* ui_pushButton_choroid_color = nullptr;
    // The boundary table, in boundary order; empty until construction builds it.
    std::vector<BoundaryUi> curve_ui_mapping;
    const BoundaryUi* boundaryUi(const QString& key) const;  // null for other keys
    // Slab text ("1.ILM") -> boundary key, in boundary order.
    std::vector<std::pair<QString, QString>> _slab_display_to_key;
    std::optional<QString> slabKeyForText(const QString& text) const;

    // ---- views
    // Holders of the colour bars in the toolbars (zero margins, 22 px high).
    QPointer<QWidget> gr_wid_bf_a, gr_wid_bf_b, gr_wid_enface_bar;
    QPointer<qorvex::plot::ColorBar> bframeA_cmpbar, bframeB_cmpbar, enfaceA_cmpbar;
    QPointer<qorvex::plot::PlotView> imgView_bframe_a, imgView_bframe_b, imgView_enface;
    QPointer<qorvex::host::CurveEditorPlot> bframe_plot_a, bframe_plot_b;
    QPointer<qorvex::host::IndicatorPlot> enface_plot;
    QPointer<qorvex::plot::ImageItem> imgItem_bframe_oct_a, imgItem_bframe_octa_a, imgItem_bframe_oct_b;
    QPointer<qorvex::plot::ImageItem> imgItem_enface, imgItem_enface_interp_line;
    QPointer<qorvex::plot::PlotDataItem> _enface_bframe_b_line;
    // The 3-D view (a qorvex::vtk::VtkView); null without VTK.
    QPointer<QWidget> glView;

    // ---- docks
    QPointer<DockArea> view_dock_area;
    QPointer<Dock> dock_bframe_a, dock_bframe_b, dock_enface, dock_3d;
    bool _bframe_docks_vertical = false;
    bool _initial_dock_widths_applied = false;

    // ---- display state
    bool _cam_orient_needs_init = true;
    QString bframe_b_type = QStringLiteral("Fast");
    int _bframe_b_slow_idx = 0;
    bool _bframeA_curves_visible = true;
    // The background B-frame worker (made on first use) and the generation
    // tokens of its jobs.
    QPointer<qorvex::render::BFrameRefreshWorker> _bframe_worker;
    qorvex::render::BFrameScheduler _bframe_scheduler;
    std::optional<std::uint64_t> _cached_volume_key;  // serial of the volume on the plots
    qorvex::plot::ColorMapPtr _cached_octa_cmap;
    // The depth colours of the 3-D surface: the en-face colour bar's map as
    // last shown in layer mode. The projection modes' maps do not reach it.
    qorvex::plot::ColorMapPtr _surface_cmap;
    qorvex::render::OverlayColorsPtr _cached_octa_lut;  // the overlay colours of _cached_octa_cmap
    int indicatorDirection = 1;
    bool isTranspose = false;
    QString _enface_mode = QStringLiteral("layer");
    QString _last_slab_key = QStringLiteral("ILM");
    std::map<QString, QString> _enface_slab_by_mode{
        {QStringLiteral("layer"), QStringLiteral("ILM")},
        {QStringLiteral("oct"), QStringLiteral("Whole")},
        {QStringLiteral("octa"), QStringLiteral("Whole")}};
    qorvex::ArrayPtr _enface_proj_img;
    bool _enface_indicator_ready = false;
    int _enface_display_side = 1;
    double _enface_frame_scale = 1.0;
    double _enface_ascan_scale = 1.0;

    // ---- AI and interpolation state
    bool enableInterpolation = false;
    std::optional<std::map<QString, qorvex::ArrayPtr>> interp_key_curve_ranges;
    // Shared with a running worker, so dropping it here never pulls the
    // session from under the worker.
    std::shared_ptr<qorvex::InferenceSession> ort_session;
    QPointer<strataview::AISegWorker> _ai_seg_worker;
    QPointer<QProgressDialog> _ai_seg_progress;
    std::optional<QString> _ai_seg_keys;
    qorvex::ArrayPtr all_fluid_data;
    // The host's data generation when the running AI run read its volume; a
    // result for data that moved on is discarded.
    quint64 _ai_seg_generation = 0;
    // The run's dialog was closed before its worker started.
    bool _ai_seg_cancel_requested = false;
    // Where the model file of a run comes from: the weight store for the
    // normal model, the package's model folder for the sparse-scan one.
    // Tests replace it.
    using ModelFileResolver = std::function<std::optional<QString>(bool sparse)>;
    void setModelFileResolver(ModelFileResolver resolver) { m_modelFileResolver = std::move(resolver); }
    // The weight store of the normal model; the process's own unless a test
    // gives another. A first use downloads in the background (_ai_model_job).
    void setModelStore(weightstore::ModelFileManager* store) { m_modelStore = store; }
    QPointer<qorvex::workers::Job> _ai_model_job;

    // ---- construction steps
    void setupUI();

    // ---- en-face slabs and modes (StrataPanel_enface.cpp)
    QString _get_slab_key();
    bool _sync_enface_slab_combobox();
    void _set_slab_by_key(const QString& key);
    void _remember_enface_slab_selection();
    void _populate_enface_slab_combobox();
    QString _get_enface_slab_preset() const;
    std::vector<double> _enface_display_levels() const;
    void _apply_enface_display_levels();
    void _update_enface_square_state(const qorvex::ArrayPtr& slab);
    void _refresh_enface_projection();
    void _setFrameIdxFromIndicator(double frame_idx);
    void _sync_enface_pick_scales();
    // The row maps (top, bottom) of the chosen slab preset over `nrows` rows;
    // none when the curve set lacks one of its boundaries. Throws ValueError
    // for curves or offsets that do not fit together.
    std::optional<qorvex::enface::RowMaps> _enface_slab_boundaries(const qorvex::CurveSet& curves, std::int64_t nrows,
                                                                  const qorvex::ArrayPtr& offsets) const;
    // ---- en-face drawing (StrataPanel_enface_view.cpp)
    // Shows an image of native orientation (frames x A-scans): transposed
    // when the view is, squared, with the display levels.
    void _show_enface_image(const qorvex::ArrayPtr& native);
    // The layer mode's picture: the depth map of `slab` (a curve of `set`),
    // shifted by the flatten offsets on a flattened view; sets the square
    // state from the curve.
    void _show_enface_layer(const qorvex::CurveSet& set, const qorvex::ArrayPtr& slab);
    // The key-frame marks of the slab boundary as the magenta overlay.
    void _show_enface_overlay(const qorvex::NdArray& marks);
    // The items the en-face plot keeps with its indicator: the image, the
    // overlay and, in the slow B-frame mode, the slow-scan line placed now.
    std::vector<QGraphicsObject*> _build_enface_indicator_items();
    // A level spin box changed: keeps the pair 0.01 apart, applies, redraws.
    void _on_enface_level_spin_changed(bool lowChanged);
    // Keeps the last projection's work for the next redraw of the same slab.
    std::shared_ptr<qorvex::enface::SlabProjector> _enface_projector;

    // ---- progress dialogs (StrataPanel_progress.cpp)
    QProgressDialog* _create_progress_dialog(const QString& title, const QString& text, bool cancelable = false,
                                             std::function<void()> cancle_callback = {});
    void _update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text = std::nullopt);

    // ---- keyboard frame stepping (StrataPanel_keys.cpp)
    // Moves the main window's frame as the release of `key` asks (arrow
    // keys; any other key does nothing).
    void _step_frame_for_key(int key);

    // ---- theme (StrataPanel_theme.cpp)
    void _on_theme_changed(const qorvex::ValueDict& event_data);

    // ---- 3-D view (StrataPanel_vtk.cpp, StrataPanel_3d.cpp)
    void _apply_default_3d_camera();
    // Moves the fitted picture of `bounds` into the larger free band beside
    // the orientation widget's corner, shrunk as far as that band needs.
    void _keep_surfaces_off_orientation_widget(const double bounds[6]);
    void _render_3d_view();
    void _on_3d_view_clicked(int display_x, int display_y);
    void _apply_3d_pick_to_frames(double world_x, double world_y);

    // ---- docks (StrataPanel_docks.cpp)
    static QLayout* _take_layout(QLayout* parent_layout, QLayout* nested_layout);
    static QWidget* _wrap_layout(QLayout* parent_layout, QLayout* nested_layout);
    static QWidget* _wrap_toolbar_and_view(QLayout* parent_layout, QLayout* toolbar_layout, QWidget* view);
    void _setup_view_docks();
    void _apply_initial_dock_widths();
    void _apply_view_dock_style();

    // ---- AI run pieces (StrataPanel_ai.cpp)
    // Ends the run in progress, if any, without delivering anything: the
    // worker is disconnected and cancelled, waited for at most `waitMs`, and
    // the dialog closed and the AI Seg button enabled.
    void _stop_ai_seg_run(int waitMs);

    // ---- interpolation (StrataPanel_interp.cpp)
    void _update_interp_regions(const QString& key, int frame, double firstAscan, double endAscan);

    // ---- read-outs and slow-scan cut (StrataPanel_readouts.cpp, _indicator.cpp)
    bool _isCtrlPressed() const;
    void _update_mouse_status(const QString& source, qorvex::plot::ImageItem* item, std::optional<QPointF> pos,
                              std::optional<QPoint> native_pos = std::nullopt);
    static std::optional<QString> _pixel_value_text(const qorvex::ArrayPtr& image, int x, int y);
    int _slow_ascan_count() const;
    void _clamp_slow_scan_idx();
    void _setSlowScanIdx(int idx, bool refresh = true);
    std::vector<QGraphicsObject*> _enface_indicator_items();
    void _sync_bframe_b_corrector_menu();

    // ---- B-frame display (StrataPanel_refresh.cpp)
    void _invalidateVolumeCache();
    void _bind_plot_stack_save_window(qorvex::host::CurveEditorPlot* plot);
    std::pair<qorvex::ArrayPtr, qorvex::ArrayPtr> _getOctVolumeData() const;
    // Hands a volume (or, for none, an empty one) to both B-frame plots once
    // per volume object, and centres the slow-scan cut on a new one.
    int _curve_frame_idx(const qorvex::CurveSet* curve_data) const;
    static std::pair<double, double> _contrast_window(const qorvex::NdArray& data, std::span<const double> stored_range,
                                                      double spin_low, double spin_high);
    std::optional<std::pair<double, double>> _oct_display_levels() const;
    qorvex::ArrayPtr _oct_volume_as_display_uint8() const;
    // The slow-scan stack (A-scans, rows, frames) and its boundaries; nulls
    // without a 3-D OCT volume.
    std::pair<qorvex::ArrayPtr, std::optional<std::vector<qorvex::ArrayPtr>>> _slow_scan_volume_for_save() const;
    // A plot's stack-save request rewritten to the panel's contrast (the slow
    // stack for the slow B-frame B), and its writing to a file the user picks.
    qorvex::plot::StackWriteRequest _stack_with_panel_contrast(const qorvex::host::CurveEditorPlot* plot,
                                                               const QString& saveType,
                                                               qorvex::plot::StackWriteRequest request) const;
    void _start_save_worker(const qorvex::plot::StackWriteRequest& request);
    qorvex::render::BFrameRefreshWorker* _bframe_worker_instance();
    void _schedule_bframe_pixel_work(qorvex::render::HeavyViews heavy);
    void _on_bframe_result(quint64 token, const qorvex::render::BFrameResultPtr& payload, const QString& error);

public slots:
    // ---- boundary controls (StrataPanel_boundaries.cpp)
    void on_changedAllLayerVisibility(int state);
    void on_changedLayerVisibility(int state);
    void on_changedLayerBoundryStyle();
    void onCorrector_changed(const QString& text);
    void onColormap_changed(qorvex::plot::ColorBar* bar);
    // ---- colour-bar windows (StrataPanel_colorwindows.cpp)
    void onDoubleSpinBox_bframeA_cmbar_low_changed();
    void onDoubleSpinBox_bframeA_cmbar_heigh_changed();
    void onDoubleSpinBox_bframeB_cmbar_low_changed();
    void onDoubleSpinBox_bframeB_cmbar_heigh_changed();
    void onDoubleSpinBox_enfaceA_cmbar_low_changed();
    void onDoubleSpinBox_enfaceA_cmbar_heigh_changed();
    // ---- B-frame B type and layout (StrataPanel_bframe_type.cpp)
    void onChangeBframeType();
    void onChangeBframeLayout();
    // ---- read-outs (StrataPanel_readouts.cpp)
    void onBframeAMousePos(std::optional<QPointF> pos);
    void onBframeBMousePos(std::optional<QPointF> pos);
    void onEnfaceMousePos(std::optional<QPointF> pos);
    void onPlotHoverLeft();
    // ---- en-face indicator (StrataPanel_indicator.cpp)
    void onIndicatorChanged(QPointF indx);
    // ---- boundary edits (StrataPanel_edits.cpp)
    void _on_SegData_Edited(int idx, QVector<double> curve);
    void _on_CurveEdit_range_changed(int idx, QPair<double, double> bounds);
    void _on_CurveEditorType_Changed(const QString& editorType);
    // ---- AI run and interpolation (StrataPanel_ai.cpp)
    void onGPU_changed();
    void onSparseCheckBoxChanged();
    void on_AISeg();
    void _fetch_ai_model(weightstore::ModelFileManager& store);
    void _run_ai_seg(bool sparse, const std::optional<QString>& modelFile);
    void _on_ai_seg_progress(int value, const QString& text);
    void _on_ai_seg_finished(const qorvex::CurveSetPtr& curve_data, const qorvex::ArrayPtr& fluid_data, double elapsed);
    void _on_ai_seg_failed(const QString& error_message);
    // ---- interpolation (StrataPanel_interp.cpp)
    void onSwitchInterpolation();
    void onRunInterpolation();
    // ---- en-face modes (StrataPanel_enface.cpp)
    void onEnfaceModeButtonClicked();
    void onEnfaceA_Slab_changed();
    void onTranspose();
    // ---- 3-D operations (StrataPanel_3d.cpp)
    void onResetCamera();
    void _on_all_curves_3d_changed(int state);
    void _on_3d_mode_changed(const QString& mode);
    // ---- dock toggles (StrataPanel_docks.cpp)
    void onHideLeft();
    void onHideRight();
    void onToggleBframeACurves();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Vtk3D;

    void setupSideControls();
    void setupViews();
    void setup3DView();
    void setupBoundaryActors();
    void connectActionButtons();
    void connectBoundaryControls();
    void buildBoundaryTable();
    void subscribeTheme();
    void installFrameKeys();
    void showOrientationWidget();
    void reset3DView();
    void finalize3DView();
    // Disconnects the workers from the panel, asks them to stop and waits up
    // to teardownWaitMs() each; a thread still running deletes itself later.
    void releaseWorkers();
    void notifyRedraw(const QString& kind, const UpdateUIItems& items, bool browse_mode) const;
    // ---- redraw pieces (StrataPanel_refresh.cpp)
    int _frameIndex() const;  // the main window's frame, 0-based
    bool _octaShown(const qorvex::ArrayPtr& octa) const;
    qorvex::render::Window _octWindowOf(const qorvex::NdArray& oct) const;
    qorvex::render::Window _octaWindowOf(const qorvex::NdArray& octa) const;
    qorvex::render::OverlayColorsPtr _octa_overlay_colors();
    QVector<qorvex::host::CurvePen> _curvePens(const qorvex::CurveSet& set, bool bframeA) const;
    void _refreshEnfaceImage(const qorvex::CurveSetPtr& set);
    void _refreshEnfaceInterp();
    void _refreshEnfaceIndicators(const qorvex::CurveSetPtr& set, bool browse_mode);
    void _refresh3DSurfaces(const qorvex::CurveSetPtr& set);
    // ---- 3-D surfaces (StrataPanel_3d.cpp)
    void _clear_3d_surfaces();
    void _show_3d_slab_surface(const qorvex::CurveSet& set);
    void _show_3d_boundary_surfaces(const qorvex::CurveSet& set);
    friend struct Panel3DProbe;  // tests and benchmarks look at the VTK objects

    std::unique_ptr<Vtk3D> m_vtk;
    qorvex::sdk::SubscriptionToken m_themeSubscription = 0;
    RedrawObserver m_redrawObserver;
    int m_closeWaitMs = 2500;
    int m_teardownWaitMs = 2500;
    ModelFileResolver m_modelFileResolver;
    weightstore::ModelFileManager* m_modelStore = nullptr;
};
