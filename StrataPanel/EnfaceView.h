#pragma once
// The en-face view: its plot with the image, the interpolation overlay and
// the frame indicator, its colour bar and level boxes, the mode button
// ("layer", "oct", "octa"), the slab box and the transposition. It owns
// those widgets and the display state below; it reads the volumes and the
// active curve set from the host and moves the host's frame from its
// indicator.
//
// Indicator coordinates are display pixels, 1-based on both axes: the frame
// line sits at the frame number times the frame scale, the slow-scan line at
// the A-scan index plus one times the A-scan scale.

#include "StrataPanel/PanelHost.h"
#include "StrataPanel/PickMapping.h"
#include "StrataPanel/SurfaceView.h"
#include "UpdateUIItems.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/plot/colormap.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class BoundaryControls;
class QComboBox;
class QDoubleSpinBox;
class QGraphicsObject;
class QPushButton;
class QWidget;
namespace qorvex::enface {
struct RowMaps;
class SlabProjector;
}  // namespace qorvex::enface
namespace qorvex::host {
class IndicatorPlot;
}
namespace qorvex::plot {
class ColorBar;
class ImageItem;
class PlotDataItem;
class PlotView;
}  // namespace qorvex::plot

// The form's controls of the en-face view.
struct EnfaceControls {
    QComboBox* slab;
    QPushButton* mode;
    QPushButton* transpose;
    QDoubleSpinBox* low;
    QDoubleSpinBox* high;
};

// B-frame B's cut as the en-face view marks it: in the slow-scan view, the
// line at A-scan `index`.
struct SlowCut {
    bool slow = false;
    int index = 0;
};

class EnfaceView : public QObject {
    Q_OBJECT
public:
    EnfaceView(EnfaceControls controls, std::shared_ptr<PanelHost> host, const BoundaryControls& boundaries,
               bool darkMenus, QWidget* parent);
    ~EnfaceView() override;

    // The view's widgets, for laying them out and for tests; `marksImage` is
    // the interpolation overlay.
    struct Widgets {
        qorvex::plot::PlotView* view;
        QWidget* colorBarHolder;
        qorvex::host::IndicatorPlot* plot;
        qorvex::plot::ImageItem *image, *marksImage;
        qorvex::plot::PlotDataItem* slowScanLine;
        qorvex::plot::ColorBar* colorBar;
    };
    Widgets widgets() const;

    // ---- display state
    QString _enface_mode = QStringLiteral("layer");
    QString _last_slab_key = QStringLiteral("ILM");  // the layer mode's boundary
    bool isTranspose = false;
    int indicatorDirection = 1;  // 1: frames down the view; 0: transposed
    // The square display: its side and the display pixels per frame and per A-scan.
    int _enface_display_side = 1;
    double _enface_frame_scale = 1.0;
    double _enface_ascan_scale = 1.0;
    bool _enface_indicator_ready = false;
    qorvex::ArrayPtr _enface_proj_img;  // the last projection shown

    // ---- the redraw branches
    void _refreshEnfaceImage(const qorvex::CurveSetPtr& set);
    // The key-frame marks of the slab boundary from `marks` (per boundary).
    void _refreshEnfaceInterp(const std::optional<std::map<QString, qorvex::ArrayPtr>>& marks);
    void _refreshEnfaceIndicators(const qorvex::CurveSetPtr& set, bool browse_mode);
    // What the 3-D view draws the slab boundary with.
    SurfaceLook surfaceLook();
    void clear();  // empties the images
    void close();  // empties the plot and closes the view
    void reset();  // new data: not transposed, no projection
    void autoRange();
    void setMenuStyle(const QString& styleSheet);

    // ---- slabs
    QString _get_slab_key();
    // Refills the layer mode's slab box with the shown boundaries; true when
    // the selected boundary changed.
    bool _sync_enface_slab_combobox();
    void _set_slab_by_key(const QString& key);
    QString _get_enface_slab_preset() const;
    std::vector<double> _enface_display_levels() const;
    std::vector<QGraphicsObject*> _enface_indicator_items();
    void _sync_enface_pick_scales();
    // Where B-frame B's cut is; none: the fast view.
    void setSlowCutSource(std::function<SlowCut()> source) { m_slowCutSource = std::move(source); }
    // The frame number and slow-scan A-scan a 3-D pick at (world_x, world_y) selects.
    strata_panel::PickTarget pickTarget(double world_x, double world_y);

signals:
    void redrawRequested(const UpdateUIItems& items);
    void transposeChanged();
    // The indicator was moved to the 1-based `frame`; in the slow-scan view
    // also to the slow-scan A-scan `slowIndex`.
    void cutPicked(double frame, std::optional<int> slowIndex);

public slots:
    void onIndicatorChanged(QPointF indx);
    void onEnfaceMousePos(std::optional<QPointF> pos);

private:
    void onEnfaceModeButtonClicked();
    void onEnfaceA_Slab_changed();
    void onTranspose();
    void onColormap_changed();
    void onDoubleSpinBox_enfaceA_cmbar_low_changed();
    void onDoubleSpinBox_enfaceA_cmbar_heigh_changed();
    void _remember_enface_slab_selection();
    void _populate_enface_slab_combobox();
    void _apply_enface_display_levels();
    void _update_enface_square_state(const qorvex::ArrayPtr& slab);
    void _refresh_enface_projection();
    std::optional<qorvex::enface::RowMaps> _enface_slab_boundaries(const qorvex::CurveSet& curves, std::int64_t nrows,
                                                                  const qorvex::ArrayPtr& offsets) const;
    void _show_enface_image(const qorvex::ArrayPtr& native);
    void _show_enface_layer(const qorvex::CurveSet& set, const qorvex::ArrayPtr& slab);
    void _show_enface_overlay(const qorvex::NdArray& marks);
    void _on_enface_level_spin_changed(bool lowChanged);

    EnfaceControls m_controls;
    std::shared_ptr<PanelHost> m_host;
    const BoundaryControls& m_boundaries;
    QPointer<QWidget> m_barHolder;
    QPointer<qorvex::plot::ColorBar> m_bar;
    QPointer<qorvex::plot::PlotView> m_view;
    QPointer<qorvex::host::IndicatorPlot> m_plot;
    QPointer<qorvex::plot::ImageItem> m_image, m_marks;
    QPointer<qorvex::plot::PlotDataItem> m_slowLine;  // belongs to no plot unless shown
    std::map<QString, QString> _enface_slab_by_mode{{QStringLiteral("layer"), QStringLiteral("ILM")},
                                                    {QStringLiteral("oct"), QStringLiteral("Whole")},
                                                    {QStringLiteral("octa"), QStringLiteral("Whole")}};
    // The depth colours of the 3-D surface: the colour bar's map as last
    // shown in layer mode. The projection modes' maps do not reach it.
    qorvex::plot::ColorMapPtr _surface_cmap;
    // Keeps the last projection's work for the next redraw of the same slab.
    std::shared_ptr<qorvex::enface::SlabProjector> _enface_projector;
    std::function<SlowCut()> m_slowCutSource;
    SlowCut slowCut() const { return m_slowCutSource ? m_slowCutSource() : SlowCut{}; }
};
