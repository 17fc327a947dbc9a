// The en-face view's modes and slab choice, its square display state, its
// levels and the transposition. In the "layer" mode the slab box lists the
// shown boundaries ("1.ILM"); in the "oct" and "octa" modes it lists the slab
// presets, and the view shows the projection of the slab between the
// preset's two boundary blends.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "StrataPanel/enface_geometry.h"
#include "ui_StrataPanelForm.h"

#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/utils/enface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>

using qorvex::ArrayPtr;

namespace {

// The key part of a slab text: after the first full stop ("1.ILM" -> "ILM"),
// or the whole text.
QString keyOfSlabText(const QString& text) {
    const auto dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.mid(dot + 1);
}

}  // namespace

// Each call also stores the key it resolves in _last_slab_key. When the box text gives no key, the
// stored one is returned, so callers get the last boundary chosen rather than nothing.
QString StrataPanel::_get_slab_key() {
    if (const auto key = slabKeyForText(ui->comboBox_enfaceA_Slab->currentText())) _last_slab_key = *key;
    return _last_slab_key;
}

// Rebuilds the list after boundaries are shown or hidden, in layer mode only. Signals are blocked,
// so the slot for a slab change does not run; the return value tells the caller that the selection
// moved to another boundary and the view needs redrawing.
bool StrataPanel::_sync_enface_slab_combobox() {
    if (_enface_mode != QLatin1String("layer")) return false;
    // Read before the box is cleared, because the key comes from the box's current text.
    const QString remembered = _get_slab_key();
    QComboBox* box = ui->comboBox_enfaceA_Slab;
    {
        const QSignalBlocker blocker(box);
        box->clear();
        // One index serves both tables, so curve_ui_mapping and _slab_display_to_key must keep the
        // same boundary order.
        for (std::size_t i = 0; i < curve_ui_mapping.size(); ++i)
            if (curve_ui_mapping[i].visible->isChecked()) box->addItem(_slab_display_to_key[i].first);
        int idx = -1;
        for (const auto& [text, key] : _slab_display_to_key)
            if (key == remembered) idx = box->findText(text);
        // The former boundary is selected again if it is still listed, otherwise the first entry,
        // or -1 for an empty box. With "1.ILM" selected and then hidden, findText gives -1, index
        // 0 is taken, and the method returns true because the key differs.
        box->setCurrentIndex(idx >= 0 ? idx : (box->count() > 0 ? 0 : -1));
    }
    if (box->count() == 0) return false;
    const auto selected = slabKeyForText(box->currentText());
    return selected && *selected != remembered;
}

// Only the first entry with this key is tried. If its text is not in the box, as for a hidden
// boundary, the selection stays as it is. A change emits the box's signals unless the caller has
// blocked them.
void StrataPanel::_set_slab_by_key(const QString& key) {
    for (const auto& [text, k] : _slab_display_to_key) {
        if (k != key) continue;
        const int idx = ui->comboBox_enfaceA_Slab->findText(text);
        if (idx >= 0) ui->comboBox_enfaceA_Slab->setCurrentIndex(idx);
        return;
    }
}

// Files the text under the current mode, so it must run before _enface_mode changes. An empty box
// is ignored, which keeps the choice remembered earlier for that mode.
void StrataPanel::_remember_enface_slab_selection() {
    const QString text = ui->comboBox_enfaceA_Slab->currentText();
    if (text.isEmpty()) return;
    _enface_slab_by_mode[_enface_mode] = text;
    if (_enface_mode != QLatin1String("layer")) return;
    const QString key = keyOfSlabText(text);
    // Only a key that boundaryUi recognises replaces _last_slab_key, so other text cannot displace
    // the last usable boundary.
    if (boundaryUi(key)) _last_slab_key = key;
}

// Run this after _enface_mode has its new value, since the mode picks both the list and the
// remembered choice. Signals stay blocked throughout, including inside _set_slab_by_key, so the
// caller has to request the redraw.
void StrataPanel::_populate_enface_slab_combobox() {
    QComboBox* box = ui->comboBox_enfaceA_Slab;
    const QSignalBlocker blocker(box);
    box->clear();
    if (_enface_mode == QLatin1String("layer")) {
        for (std::size_t i = 0; i < curve_ui_mapping.size(); ++i)
            if (curve_ui_mapping[i].visible->isChecked()) box->addItem(_slab_display_to_key[i].first);
        const auto it = _enface_slab_by_mode.find(QStringLiteral("layer"));
        // The layer memory holds a display text, while the fallback is already a bare key;
        // keyOfSlabText accepts both, as text without a full stop passes through unchanged.
        const QString key = keyOfSlabText(it != _enface_slab_by_mode.end() ? it->second : _last_slab_key);
        _set_slab_by_key(key.isEmpty() ? _last_slab_key : key);
        return;
    }
    box->addItems(strata_panel::enfaceSlabPresetNames());
    const auto it = _enface_slab_by_mode.find(_enface_mode);
    // A mode with no remembered choice starts on "Whole"; a remembered text that is no longer
    // listed ends there too.
    const QString wanted = it != _enface_slab_by_mode.end() ? it->second : QStringLiteral("Whole");
    const int idx = box->findText(wanted);
    box->setCurrentIndex(idx >= 0 ? idx : box->findText(QStringLiteral("Whole")));
    // Stored here because the blocked signal keeps _remember_enface_slab_selection from recording
    // a fallback choice.
    _enface_slab_by_mode[_enface_mode] = box->currentText();
}

// A box text that is not a known preset is replaced by "Superficial", so the projection code
// receives a preset name even while the box holds something else.
QString StrataPanel::_get_enface_slab_preset() const {
    const QString text = ui->comboBox_enfaceA_Slab->currentText();
    return strata_panel::findSlabPreset(text) ? text : QStringLiteral("Superficial");
}

// Returns exactly two values, low then high, on the 0 to 255 scale of the image: spin values of
// 0.2 and 0.8 become 51 and 204. The order of the pair is not checked here;
// _on_enface_level_spin_changed deals with that.
std::vector<double> StrataPanel::_enface_display_levels() const {
    return {ui->doubleSpinBox_enfaceA_cmbar_low->value() * 255.0, ui->doubleSpinBox_enfaceA_cmbar_high->value() * 255.0};
}

void StrataPanel::_apply_enface_display_levels() {
    const std::vector<double> levels = _enface_display_levels();
    if (imgItem_enface && imgItem_enface->hasImage()) imgItem_enface->setLevels(levels[0], levels[1]);
    if (enfaceA_cmpbar) enfaceA_cmpbar->setLevels(levels[0], levels[1], false);
}

// Takes the slab in its native orientation, frames on axis 0 and A-scans on axis 1, before any
// transposition. A null array or one with fewer than two axes is passed on as 0 by 0. The
// indicator and pick code divide by these scales, so they must be renewed whenever an image of
// another shape is shown.
void StrataPanel::_update_enface_square_state(const ArrayPtr& slab) {
    const bool usable = slab && slab->ndim() >= 2;
    const auto state = strata_enface::squareStateOf(usable ? slab->dim(0) : 0, usable ? slab->dim(1) : 0);
    _enface_display_side = state.side;
    _enface_frame_scale = state.frameScale;
    _enface_ascan_scale = state.ascanScale;
}

// Turns the chosen preset into per-column row limits for the projector. Each limit is a weighted
// blend of boundary curves; one missing curve makes the whole result nullopt, so no blend is built
// from part of its terms. The offsets are null outside the flattened view.
std::optional<qorvex::enface::RowMaps> StrataPanel::_enface_slab_boundaries(const qorvex::CurveSet& curves,
                                                                           std::int64_t nrows,
                                                                           const ArrayPtr& offsets) const {
    const strata_panel::SlabPreset* preset = strata_panel::findSlabPreset(_get_enface_slab_preset());
    if (!preset) return std::nullopt;
    const auto terms = [&](const std::vector<strata_panel::SlabTerm>& spec,
                           std::vector<qorvex::enface::SlabTerm>& out) {
        for (const auto& term : spec) {
            ArrayPtr curve = curves.curve(term.key);
            if (!curve) return false;
            out.push_back({std::move(curve), term.weight});
        }
        return true;
    };
    std::vector<qorvex::enface::SlabTerm> top, bottom;
    if (!terms(preset->top, top) || !terms(preset->bottom, bottom)) return std::nullopt;
    return qorvex::enface::slabRowMaps(top, bottom, nrows, offsets);
}

void StrataPanel::_refresh_enface_projection() {
    const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr;
    const auto [oct, octa] = _getOctVolumeData();
    // Any mode other than "oct" takes the second volume, so the layer mode has to be handled
    // before this method is called.
    const ArrayPtr volume = _enface_mode == QLatin1String("oct") ? oct : octa;
    // Dropped first, so that every early return below leaves no projection of the previous slab
    // behind.
    _enface_proj_img.reset();
    const auto clear = [this] {
        if (imgItem_enface) imgItem_enface->clear();
    };
    if (!set || !volume || volume->ndim() < 3) {
        clear();
        return;
    }
    // A non-null set implies a non-null parentWindow, which is why the pointer is not tested
    // again.
    const ArrayPtr offsets = parentWindow->flattenedView() ? set->flatten_offset : nullptr;
    const auto kind = qorvex::enface::projectionFromName(strata_panel::ENFACE_PROJ_TYPES(_enface_mode).value_or(QString()));
    ArrayPtr image;
    try {
        // Axis 1 of the volume is depth, the row count that the boundary maps refer to; axes 0 and
        // 2 are frames and A-scans.
        const auto maps = _enface_slab_boundaries(*set, volume->dim(1), offsets);
        if (!maps || !kind) {
            clear();
            return;
        }
        // Created on first use and then kept for later projections.
        if (!_enface_projector) _enface_projector = std::make_shared<qorvex::enface::SlabProjector>();
        image = _enface_projector->project(volume, maps->top, maps->bottom, *kind);
    } catch (const std::exception& e) {
        qCWarning(lcStrataPanel, "Failed to generate enface projection: %s", e.what());
        clear();
        return;
    }
    _enface_proj_img = image;
    _update_enface_square_state(image);
    _show_enface_image(image);
}

// A 3-D pick needs scales even when the en-face view has not set them for the current data. The
// selected boundary's grid is preferred; without it, axes 0 and 2 of the volume give the same
// frames by A-scans shape. With neither, the previous scales remain.
void StrataPanel::_sync_enface_pick_scales() {
    const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr;
    if (set && !set->curves.empty())
        if (const ArrayPtr ref = set->curve(_get_slab_key())) {
            _update_enface_square_state(ref);
            return;
        }
    const ArrayPtr oct = _getOctVolumeData().first;
    if (!oct || oct->ndim() < 3) return;
    const auto state = strata_enface::squareStateOf(oct->dim(0), oct->dim(2));
    _enface_display_side = state.side;
    _enface_frame_scale = state.frameScale;
    _enface_ascan_scale = state.ascanScale;
}

// The order matters: the selection is saved under the old mode, then the mode changes, and only
// then is the box refilled for the new one. The refill emits no signal, so the refresh at the end
// is what redraws the view.
void StrataPanel::onEnfaceModeButtonClicked() {
    _remember_enface_slab_selection();
    _enface_mode = strata_panel::nextEnfaceMode(_enface_mode);
    ui->pushButton_enface_mode->setText(strata_panel::ENFACE_MODE_LABELS(_enface_mode));
    if (enfaceA_cmpbar) enfaceA_cmpbar->setColorMap(strata_panel::ENFACE_MODE_CMAPS(_enface_mode));
    // Back in layer mode the bar's map colours the 3-D surface again; the
    // surface is redrawn only when that changes its colours.
    bool surfaceRecoloured = false;
    if (_enface_mode == QLatin1String("layer") && enfaceA_cmpbar) {
        const qorvex::plot::ColorMapPtr map = enfaceA_cmpbar->colorMap();
        // Maps are compared by name, and a missing map on either side counts as a change.
        surfaceRecoloured = !_surface_cmap || !map || _surface_cmap->name() != map->name();
        _surface_cmap = map;
    }
    _apply_enface_display_levels();
    _populate_enface_slab_combobox();
    _refreshGUI(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true, .enfaceB_img = surfaceRecoloured});
}

// The 3-D surface is redrawn only in layer mode; choosing a preset in the other modes leaves it
// alone.
void StrataPanel::onEnfaceA_Slab_changed() {
    _remember_enface_slab_selection();
    _refreshGUI(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = _enface_mode == QLatin1String("layer")});
}

void StrataPanel::onTranspose() {
    isTranspose = !isTranspose;
    // onIndicatorChanged reads the frame from x when this is 0 and from y otherwise, so it has to
    // flip together with isTranspose.
    indicatorDirection = isTranspose ? 0 : 1;
    if (const auto icon = getIcon(isTranspose ? QStringLiteral("transpose-on") : QStringLiteral("transpose-off")))
        ui->pushButton_transp->setIcon(*icon);
    ui->pushButton_transp->setToolTip(isTranspose ? QStringLiteral("Transpose ON") : QStringLiteral("Transpose OFF"));
    onResetCamera();
    _refreshGUI(UpdateUIItems{
        .enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true, .enfaceB_img = true});
    if (enface_plot) enface_plot->viewBox()->autoRange();
}
