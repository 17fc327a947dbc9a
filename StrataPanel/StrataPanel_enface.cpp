// The en-face view's modes and slab choice. In the "layer" mode the slab box
// lists the shown boundaries ("1.ILM"); in the "oct" and "octa" modes it
// lists the slab presets.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataPanelForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>

QString StrataPanel::_get_slab_key() {
    if (const auto key = slabKeyForText(ui->comboBox_enfaceA_Slab->currentText())) _last_slab_key = *key;
    return _last_slab_key;
}

bool StrataPanel::_sync_enface_slab_combobox() {
    if (_enface_mode != QLatin1String("layer")) return false;
    const QString remembered = _get_slab_key();
    QComboBox* box = ui->comboBox_enfaceA_Slab;
    {
        const QSignalBlocker blocker(box);
        box->clear();
        for (std::size_t i = 0; i < curve_ui_mapping.size(); ++i)
            if (curve_ui_mapping[i].visible->isChecked()) box->addItem(_slab_display_to_key[i].first);
        int idx = -1;
        for (const auto& [text, key] : _slab_display_to_key)
            if (key == remembered) idx = box->findText(text);
        box->setCurrentIndex(idx >= 0 ? idx : (box->count() > 0 ? 0 : -1));
    }
    if (box->count() == 0) return false;
    const auto selected = slabKeyForText(box->currentText());
    return selected && *selected != remembered;
}

void StrataPanel::_set_slab_by_key(const QString& key) {
    for (const auto& [text, k] : _slab_display_to_key) {
        if (k != key) continue;
        const int idx = ui->comboBox_enfaceA_Slab->findText(text);
        if (idx >= 0) ui->comboBox_enfaceA_Slab->setCurrentIndex(idx);
        return;
    }
}

void StrataPanel::_remember_enface_slab_selection() {
    const QString text = ui->comboBox_enfaceA_Slab->currentText();
    _enface_slab_by_mode[_enface_mode] = text;
    if (_enface_mode != QLatin1String("layer")) return;
    const int dot = static_cast<int>(text.indexOf(QLatin1Char('.')));
    if (dot < 0) return;
    const QString key = text.mid(dot + 1);
    if (boundaryUi(key)) _last_slab_key = key;
}

void StrataPanel::_populate_enface_slab_combobox() {
    if (_enface_mode != QLatin1String("oct") && _enface_mode != QLatin1String("octa")) return;
    QComboBox* box = ui->comboBox_enfaceA_Slab;
    const QStringList names = strata_panel::enfaceSlabPresetNames();
    QString wanted = _enface_slab_by_mode.count(_enface_mode) ? _enface_slab_by_mode[_enface_mode] : QString();
    if (!names.contains(wanted)) wanted = QStringLiteral("Whole");
    {
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItems(names);
        box->setCurrentText(wanted);
    }
    _enface_slab_by_mode[_enface_mode] = wanted;
}

QString StrataPanel::_get_enface_slab_preset() const {
    const QString text = ui->comboBox_enfaceA_Slab->currentText();
    return strata_panel::findSlabPreset(text) ? text : QStringLiteral("Superficial");
}

std::vector<double> StrataPanel::_enface_display_levels() const {
    return {ui->doubleSpinBox_enfaceA_cmbar_low->value() * 255.0, ui->doubleSpinBox_enfaceA_cmbar_high->value() * 255.0};
}

void StrataPanel::_apply_enface_display_levels() {}

void StrataPanel::_update_enface_square_state(const qorvex::ArrayPtr& /*slab*/) {}

void StrataPanel::_refresh_enface_projection() {}

// Which frame and A-scan a pick shows is read through the en-face square
// state of the boundary the en-face view shows, else of the OCT volume's
// frames x A-scans.
void StrataPanel::_sync_enface_pick_scales() {
    qorvex::ArrayPtr ref;
    const qorvex::CurveSetPtr set = parentWindow ? parentWindow->gCurve_data() : nullptr;
    if (set && !set->curves.empty()) ref = set->curve(_get_slab_key());
    if (!ref) {
        const qorvex::ArrayPtr oct = _getOctVolumeData().first;
        // A frames x A-scans view of the volume's first row: its shape, nothing copied.
        if (oct && oct->ndim() >= 3) ref = oct->take(1, 0);
    }
    if (ref) _update_enface_square_state(ref);
}

void StrataPanel::onEnfaceModeButtonClicked() {}

void StrataPanel::onEnfaceA_Slab_changed() {}

void StrataPanel::onTranspose() {}
