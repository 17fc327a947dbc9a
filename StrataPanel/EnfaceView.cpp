// The en-face view: its construction, modes and slab choice, its square
// display state, its levels and the transposition. In the "layer" mode the
// slab box lists the shown boundaries ("1.ILM"); in the "oct" and "octa"
// modes it lists the slab presets, and the view shows the projection of the
// slab between the preset's two boundary blends.

#include "StrataPanel/EnfaceView.h"
#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/HostReads.h"
#include "StrataPanel/PlotParts.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/enface_geometry.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/utils/enface.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>

using qorvex::ArrayPtr;

namespace {

// The key part of a slab text: after the first full stop ("1.ILM" -> "ILM"),
// or the whole text.
QString keyOfSlabText(const QString& text) {
    // With no full stop the text is taken as a bare key, so callers may pass either "1.ILM" or
    // "ILM".
    const auto dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.mid(dot + 1);
}

}  // namespace


// Builds the bar, view and plot first, then wires the controls. `boundaries` is kept by reference
// and must outlive this object; its rows must already exist, because the slab box is filled from
// them here.
EnfaceView::EnfaceView(EnfaceControls controls, std::shared_ptr<PanelHost> host, const BoundaryControls& boundaries,
                       bool darkMenus, QWidget* parent)
    : QObject(parent), m_controls(controls), m_host(std::move(host)), m_boundaries(boundaries) {
    // The bar starts with the current mode's colour map, while the 3-D surface starts with the
    // layer mode's map whatever the mode is. The two are tracked apart because the bar changes
    // with the mode and the surface does not.
    m_bar = strata_panel::makeBar(strata_panel::ENFACE_MODE_CMAPS(_enface_mode));
    _surface_cmap = strata_panel::ENFACE_MODE_CMAPS(QStringLiteral("layer"));
    connect(m_bar->colorMapMenu(), &qorvex::plot::ColorMapMenu::colorMapPicked, this,
            qorvex::Guard(lcStrataPanel, "onColormap_changed").slot([this] { onColormap_changed(); }));
    m_bar->colorMapMenu()->setStyleSheet(colorMapMenuStyleSheet(darkMenus));
    m_barHolder = strata_panel::makeBarHolder(m_bar, 0);

    m_view = strata_panel::makeView();
    m_image = new qorvex::plot::ImageItem;
    m_marks = new qorvex::plot::ImageItem;
    m_plot = new qorvex::host::IndicatorPlot(parent);
    connect(m_plot, &qorvex::host::IndicatorPlot::sigIndicatorChanged, this,
            qorvex::Guard(lcStrataPanel, "onIndicatorChanged").slot([this](QPointF indx) { onIndicatorChanged(indx); }));
    connect(m_plot, &qorvex::plot::PlotItem::sigMousePosChanged, this,
            qorvex::Guard(lcStrataPanel, "onEnfaceMousePos").slot([this](std::optional<QPointF> pos) { onEnfaceMousePos(pos); }));
    connect(m_plot, &qorvex::plot::PlotItem::sigHoverLeft, this,
            qorvex::Guard(lcStrataPanel, "onPlotHoverLeft").slot([this] { strata_panel::onPlotHoverLeft(m_host.get()); }));
    strata_panel::shapePlot(m_plot);
    m_plot->addItem(m_image);
    m_plot->addItem(m_marks);
    m_slowLine = new qorvex::plot::PlotDataItem(qorvex::plot::makePen(QColor(0, 220, 70), 2.0));
    // The marker is prepared here but not added to the plot; its high z value keeps it above items
    // with a lower one once it is shown.
    m_slowLine->setZValue(30);
    m_view->setCentralItem(m_plot);
    m_bar->setImageItem(m_image);
    m_plot->workspaceImages().registerImage(QStringLiteral("Enface"), strata_panel::imageOf(m_image));
    m_plot->workspaceImages().registerImage(QStringLiteral("Interpolation line"), strata_panel::imageOf(m_marks));

    if (const auto icon = StrataPanel::getIcon(QStringLiteral("transpose-off"))) controls.transpose->setIcon(*icon);
    controls.transpose->setToolTip(QStringLiteral("Transpose OFF"));
    connect(controls.transpose, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onTranspose").slot([this] { onTranspose(); }));
    connect(controls.low, &QDoubleSpinBox::valueChanged, this,
            qorvex::Guard(lcStrataPanel, "onDoubleSpinBox_enfaceA_cmbar_low_changed").slot([this] { onDoubleSpinBox_enfaceA_cmbar_low_changed(); }));
    connect(controls.high, &QDoubleSpinBox::valueChanged, this,
            qorvex::Guard(lcStrataPanel, "onDoubleSpinBox_enfaceA_cmbar_heigh_changed").slot([this] { onDoubleSpinBox_enfaceA_cmbar_heigh_changed(); }));
    // The slab box is filled before its handler is connected, so the first filling triggers no
    // redraw request.
    _sync_enface_slab_combobox();
    connect(controls.slab, &QComboBox::currentTextChanged, this,
            qorvex::Guard(lcStrataPanel, "onEnfaceA_Slab_changed").slot([this] { onEnfaceA_Slab_changed(); }));
    connect(controls.mode, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onEnfaceModeButtonClicked").slot([this] { onEnfaceModeButtonClicked(); }));
    // Runs after the connection, so a real change of selection is also remembered by
    // `onEnfaceA_Slab_changed`. If ILM is hidden, the selection stays as it was.
    _set_slab_by_key(QStringLiteral("ILM"));
}

EnfaceView::~EnfaceView() {
    // The slow-scan marker belongs to no plot unless the view shows it.
    delete m_slowLine.data();
}

EnfaceView::Widgets EnfaceView::widgets() const {
    return {m_view, m_barHolder, m_plot, m_image, m_marks, m_slowLine, m_bar};
}

void EnfaceView::setMenuStyle(const QString& styleSheet) {
    if (m_bar) m_bar->colorMapMenu()->setStyleSheet(styleSheet);
}

void EnfaceView::autoRange() {
    if (m_plot) m_plot->viewBox()->autoRange();
}

// `indicatorDirection` and `isTranspose` must be set together: 1 goes with untransposed and 0 with
// transposed, as in `onTranspose`. The mode, the colour maps and the remembered slab choices
// survive a reset.
void EnfaceView::reset() {
    indicatorDirection = 1;
    isTranspose = false;
    _enface_indicator_ready = false;
    _enface_proj_img.reset();
}

void EnfaceView::clear() {
    for (qorvex::plot::ImageItem* item : {m_image.data(), m_marks.data()})
        if (item) item->clear();
}

void EnfaceView::close() {
    // Clearing runs inside the guard so that a failure there becomes a warning and the view below
    // is still closed.
    if (m_plot)
        qorvex::Guard(lcStrataPanel, "closeEvent")
            .warning()
            .message(QStringLiteral("Clearing a plot on close failed: %1"))
            .run([&] { m_plot->clear(); });
    if (m_view) m_view->close();
}

void EnfaceView::onColormap_changed() {
    if (!m_bar) return;
    // The levels are set again after a new map is picked, so image and bar keep the range given by
    // the two spin boxes.
    _apply_enface_display_levels();
    // In layer mode the bar's map also colours the 3-D surface, so the new map is stored and that
    // surface redrawn. In the other modes the surface keeps its own map.
    if (_enface_mode == QLatin1String("layer")) {
        _surface_cmap = m_bar->colorMap();
        emit redrawRequested(UpdateUIItems{.enfaceB_img = true});
    }
}

void EnfaceView::onDoubleSpinBox_enfaceA_cmbar_low_changed() { _on_enface_level_spin_changed(true); }

void EnfaceView::onDoubleSpinBox_enfaceA_cmbar_heigh_changed() { _on_enface_level_spin_changed(false); }

// Not const, because reading the slab key can update the remembered one. The levels here are the
// raw spin box values, not multiplied by 255 as they are for the image.
SurfaceLook EnfaceView::surfaceLook() {
    return SurfaceLook{_get_slab_key(), _surface_cmap, m_controls.low->value(), m_controls.high->value(), isTranspose,
                       m_host && m_host->flattenedView()};
}

// A layer text such as "1.ILM" updates the remembered key to "ILM". A preset name or an empty box
// matches no boundary, so the last key is returned and the surface keeps its boundary while the
// view shows a projection.
QString EnfaceView::_get_slab_key() {
    if (const auto key = m_boundaries.slabKeyForText(m_controls.slab->currentText())) _last_slab_key = *key;
    return _last_slab_key;
}

// Refills the box after boundaries were shown or hidden, and returns true when the selection had
// to move to another boundary. Signals are blocked meanwhile, so the caller learns of the move
// from the result alone. Example: with "ILM" selected and then hidden, the box falls back to its
// first entry, say "0.PVD", and the result is true.
bool EnfaceView::_sync_enface_slab_combobox() {
    if (_enface_mode != QLatin1String("layer")) return false;
    // Must be read before the box is cleared, since the key comes from the box's current text.
    const QString remembered = _get_slab_key();
    QComboBox* box = m_controls.slab;
    {
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItems(m_boundaries.shownSlabTexts());
        int idx = -1;
        for (const auto& [text, key] : m_boundaries.slabTexts())
            if (key == remembered) idx = box->findText(text);
        // Falls back to the first entry when the remembered boundary is hidden, and to no
        // selection when all are hidden.
        box->setCurrentIndex(idx >= 0 ? idx : (box->count() > 0 ? 0 : -1));
    }
    if (box->count() == 0) return false;
    const auto selected = m_boundaries.slabKeyForText(box->currentText());
    return selected && *selected != remembered;
}

// Looks up the text for the key, then that text in the box. A hidden boundary has a text but no
// entry, so the selection does not change. Signals are not blocked here; a caller wanting silence
// blocks them itself, as `_populate_enface_slab_combobox` does.
void EnfaceView::_set_slab_by_key(const QString& key) {
    for (const auto& [text, k] : m_boundaries.slabTexts()) {
        if (k != key) continue;
        const int idx = m_controls.slab->findText(text);
        if (idx >= 0) m_controls.slab->setCurrentIndex(idx);
        return;
    }
}

void EnfaceView::_remember_enface_slab_selection() {
    const QString text = m_controls.slab->currentText();
    // An empty box says nothing about the user's choice, so the earlier memory is kept.
    if (text.isEmpty()) return;
    // One choice is stored per mode, which lets a switch through the modes come back to the slab
    // last used in each.
    _enface_slab_by_mode[_enface_mode] = text;
    if (_enface_mode != QLatin1String("layer")) return;
    const QString key = keyOfSlabText(text);
    // The key is checked against the rows, so `_last_slab_key` takes on no key without a boundary.
    if (m_boundaries.boundaryUi(key)) _last_slab_key = key;
}

// Expects `_enface_mode` to hold the new mode already, as it decides both the list and the stored
// choice to restore.
void EnfaceView::_populate_enface_slab_combobox() {
    QComboBox* box = m_controls.slab;
    // Clearing and refilling would otherwise run the slab handler on intermediate texts and
    // overwrite the remembered choice.
    const QSignalBlocker blocker(box);
    box->clear();
    if (_enface_mode == QLatin1String("layer")) {
        box->addItems(m_boundaries.shownSlabTexts());
        const auto it = _enface_slab_by_mode.find(QStringLiteral("layer"));
        // The stored value is a full text ("1.ILM") and the fallback a bare key ("ILM");
        // `keyOfSlabText` reduces both to the key.
        const QString key = keyOfSlabText(it != _enface_slab_by_mode.end() ? it->second : _last_slab_key);
        _set_slab_by_key(key.isEmpty() ? _last_slab_key : key);
        return;
    }
    box->addItems(strata_panel::enfaceSlabPresetNames());
    const auto it = _enface_slab_by_mode.find(_enface_mode);
    const QString wanted = it != _enface_slab_by_mode.end() ? it->second : QStringLiteral("Whole");
    const int idx = box->findText(wanted);
    // A remembered preset that is not in the list gives way to "Whole".
    box->setCurrentIndex(idx >= 0 ? idx : box->findText(QStringLiteral("Whole")));
    _enface_slab_by_mode[_enface_mode] = box->currentText();
}

// A text that names no preset, such as a layer text, is treated as "Superficial".
QString EnfaceView::_get_enface_slab_preset() const {
    const QString text = m_controls.slab->currentText();
    return strata_panel::findSlabPreset(text) ? text : QStringLiteral("Superficial");
}

// Scales the spin box values to the image's range: 0.2 and 0.8 become 51 and 204.
std::vector<double> EnfaceView::_enface_display_levels() const {
    return {m_controls.low->value() * 255.0, m_controls.high->value() * 255.0};
}

void EnfaceView::_apply_enface_display_levels() {
    const std::vector<double> levels = _enface_display_levels();
    if (m_image && m_image->hasImage()) m_image->setLevels(levels[0], levels[1]);
    if (m_bar) m_bar->setLevels(levels[0], levels[1], false);
}

void EnfaceView::_update_enface_square_state(const ArrayPtr& slab) {
    // A missing or one-dimensional array is passed on as 0 by 0, so `squareStateOf` has to cope
    // with zero sizes.
    const bool usable = slab && slab->ndim() >= 2;
    const auto state = strata_enface::squareStateOf(usable ? slab->dim(0) : 0, usable ? slab->dim(1) : 0);
    _enface_display_side = state.side;
    _enface_frame_scale = state.frameScale;
    _enface_ascan_scale = state.ascanScale;
}

// Turns the chosen preset into a top and a bottom row map, each blended from weighted curves.
// `offsets` may be null, which is what the caller passes when the view is not flattened.
std::optional<qorvex::enface::RowMaps> EnfaceView::_enface_slab_boundaries(const qorvex::CurveSet& curves,
                                                                           std::int64_t nrows,
                                                                           const ArrayPtr& offsets) const {
    const strata_panel::SlabPreset* preset = strata_panel::findSlabPreset(_get_enface_slab_preset());
    if (!preset) return std::nullopt;
    const auto terms = [&](const std::vector<strata_panel::SlabTerm>& spec,
                           std::vector<qorvex::enface::SlabTerm>& out) {
        for (const auto& term : spec) {
            ArrayPtr curve = curves.curve(term.key);
            // One missing curve gives up the whole slab: a blend lacking one of its weighted terms
            // would put the boundary at the wrong depth.
            if (!curve) return false;
            out.push_back({std::move(curve), term.weight});
        }
        return true;
    };
    std::vector<qorvex::enface::SlabTerm> top, bottom;
    if (!terms(preset->top, top) || !terms(preset->bottom, bottom)) return std::nullopt;
    return qorvex::enface::slabRowMaps(top, bottom, nrows, offsets);
}

// Computes the projection for the "oct" and "octa" modes and shows it. The image is cleared on
// each early exit, so a picture of the previous slab or volume does not remain on screen.
void EnfaceView::_refresh_enface_projection() {
    const qorvex::CurveSetPtr set = m_host ? m_host->gCurve_data() : nullptr;
    const auto [oct, octa] = strata_panel::shownVolumes(m_host.get());
    const ArrayPtr volume = _enface_mode == QLatin1String("oct") ? oct : octa;
    // Dropped before any check, so a failed refresh leaves no old projection behind.
    _enface_proj_img.reset();
    const auto clear = [this] {
        if (m_image) m_image->clear();
    };
    if (!set || !volume || volume->ndim() < 3) {
        clear();
        return;
    }
    // Offsets are applied only in the flattened view, so that the slab's rows line up with what is
    // displayed.
    const ArrayPtr offsets = m_host->flattenedView() ? set->flatten_offset : nullptr;
    const auto kind = qorvex::enface::projectionFromName(strata_panel::ENFACE_PROJ_TYPES(_enface_mode).value_or(QString()));
    ArrayPtr image;
    // Both the boundary maps and the projection may throw; either failure is logged and ends with
    // an empty image.
    try {
        const auto maps = _enface_slab_boundaries(*set, volume->dim(1), offsets);
        if (!maps || !kind) {
            clear();
            return;
        }
        // The projector is created on first use and then kept for later refreshes.
        if (!_enface_projector) _enface_projector = std::make_shared<qorvex::enface::SlabProjector>();
        image = _enface_projector->project(volume, maps->top, maps->bottom, *kind);
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "Failed to generate enface projection: %s", e.what());
        clear();
        return;
    }
    // Stored only after the projection succeeded. The square state is updated before the image is
    // shown, so the scales already belong to the new image.
    _enface_proj_img = image;
    _update_enface_square_state(image);
    _show_enface_image(image);
}

// Updates the square scales without drawing an image. The selected boundary's curve comes first;
// if there is no such curve, the OCT volume is used, and with neither the old scales stay.
void EnfaceView::_sync_enface_pick_scales() {
    const qorvex::CurveSetPtr set = m_host ? m_host->gCurve_data() : nullptr;
    if (set && !set->curves.empty())
        if (const ArrayPtr ref = set->curve(_get_slab_key())) {
            _update_enface_square_state(ref);
            return;
        }
    const ArrayPtr oct = strata_panel::shownVolumes(m_host.get()).first;
    if (!oct || oct->ndim() < 3) return;
    // Dimension 1 is the depth, which an en-face picture does not show. A volume of 200 x 500 x
    // 300 therefore passes 200 and 300.
    const auto state = strata_enface::squareStateOf(oct->dim(0), oct->dim(2));
    _enface_display_side = state.side;
    _enface_frame_scale = state.frameScale;
    _enface_ascan_scale = state.ascanScale;
}

void EnfaceView::onEnfaceModeButtonClicked() {
    // Comes before the mode changes, because the choice is stored under the current mode; one line
    // later it would be filed under the next one.
    _remember_enface_slab_selection();
    _enface_mode = strata_panel::nextEnfaceMode(_enface_mode);
    m_controls.mode->setText(strata_panel::ENFACE_MODE_LABELS(_enface_mode));
    if (m_bar) m_bar->setColorMap(strata_panel::ENFACE_MODE_CMAPS(_enface_mode));
    // Back in layer mode the bar's map colours the 3-D surface again; the
    // surface is redrawn only when that changes its colours.
    bool surfaceRecoloured = false;
    if (_enface_mode == QLatin1String("layer") && m_bar) {
        const qorvex::plot::ColorMapPtr map = m_bar->colorMap();
        // Maps are compared by name, and a missing map on either side counts as a change.
        surfaceRecoloured = !_surface_cmap || !map || _surface_cmap->name() != map->name();
        _surface_cmap = map;
    }
    _apply_enface_display_levels();
    // Refills the box silently, so the mode switch leads to the one redraw request below.
    _populate_enface_slab_combobox();
    emit redrawRequested(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true, .enfaceB_img = surfaceRecoloured});
}

void EnfaceView::onEnfaceA_Slab_changed() {
    _remember_enface_slab_selection();
    // The slab names the surface's boundary only in layer mode. In the other modes the surface
    // keeps the remembered key and needs no redraw.
    emit redrawRequested(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}

void EnfaceView::onTranspose() {
    isTranspose = !isTranspose;
    indicatorDirection = isTranspose ? 0 : 1;
    if (const auto icon = StrataPanel::getIcon(isTranspose ? QStringLiteral("transpose-on") : QStringLiteral("transpose-off")))
        m_controls.transpose->setIcon(*icon);
    m_controls.transpose->setToolTip(isTranspose ? QStringLiteral("Transpose ON") : QStringLiteral("Transpose OFF"));
    // Announced ahead of the redraw request, so directly connected listeners know the new
    // orientation before they draw.
    emit transposeChanged();
    emit redrawRequested(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true, .enfaceB_img = true});
    // The axes have swapped, so the range is fitted again after the redraw has been requested.
    if (m_plot) m_plot->viewBox()->autoRange();
}
