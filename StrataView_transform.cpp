// View transforms (flattening, axis order, mirroring) and the automatic
// depth region of interest.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QProgressDialog>
#include <QScopeGuard>
#include <QStatusBar>

#include <cmath>

using qorvex::ArrayPtr;

namespace {

// Axis i of the view is axis axes[i] of the volume; the identity keeps the
// very same array.
ArrayPtr reordered(const ArrayPtr& volume, const std::array<int, 3>& axes) {
    if (!volume || axes == std::array<int, 3>{0, 1, 2}) return volume;
    return volume->transpose({axes[0], axes[1], axes[2]});
}

ArrayPtr mirrored(const ArrayPtr& volume, const QString& flipText) {
    if (!volume) return volume;
    if (flipText == QLatin1String("Left-Right")) return volume->flip(2);
    if (flipText == QLatin1String("Up-Down")) return volume->flip(1);
    return volume;
}

void setBlocked(QComboBox* box, const QString& text) {
    const bool was = box->blockSignals(true);
    box->setCurrentText(text);
    box->blockSignals(was);
}

}  // namespace

QString StrataView::_ui_flip_text(const QString& flip) {
    if (flip == QLatin1String("LeftRight")) return QStringLiteral("Left-Right");
    if (flip == QLatin1String("UpDown")) return QStringLiteral("Up-Down");
    if (flip.isEmpty()) return QStringLiteral("None");
    return flip;
}

void StrataView::rememberShownView() {
    m_shownFlatten = ui->comboBox_flatten->currentText();
    m_shownPermute = ui->comboBox_permute->currentText();
    m_shownFlip = ui->comboBox_flip->currentText();
}

void StrataView::onTransform_changed() {
    if (!oct_data && !octa_data) return;
    const quint64 generation = m_dataGeneration;
    const QString flattenText = ui->comboBox_flatten->currentText();
    const QString permuteText = ui->comboBox_permute->currentText();
    const QString flipText = ui->comboBox_flip->currentText();

    // The view must be known before anything changes; otherwise the boxes go
    // back to the view the volumes show.
    std::array<int, 3> axes{};
    QString key;
    try {
        axes = qorvex::parsePermute(permuteText);
        key = qorvex::generate_curve_dict_key(permuteText, flipText);
        if (curve_data_dict && !qorvex::CurveStore::viewKeys().contains(key))
            throw qorvex::ValueError(QStringLiteral("No segmentation for this view"));
    } catch (const qorvex::HostError&) {
        setBlocked(ui->comboBox_flatten, m_shownFlatten);
        setBlocked(ui->comboBox_permute, m_shownPermute);
        setBlocked(ui->comboBox_flip, m_shownFlip);
        throw;
    }

    if (flattenText != QLatin1String("None") &&
        (flatten_baseline == -1 || current_flatten_method != flattenText)) {
        QPointer<QProgressDialog> dlg =
            _create_progress_dialog(QStringLiteral("Flatten Data"), QStringLiteral("Flattening Data..."));
        // The dialog is window-modal: it must go on every way out.
        const auto closeDialog = qScopeGuard([&dlg] {
            if (dlg) {
                dlg->close();
                dlg->deleteLater();
            }
        });
        if (generation != m_dataGeneration) return;  // new data arrived while the dialog painted

        qorvex::FlattenOptions options;
        options.method = flattenText;
        if (curve_data_dict) options.reference_curve = curve_data_dict->get(QStringLiteral("None_012"))->curve("RPEBM");
        const auto result = qorvex::DataProcessing::flatten_oct_octa(oct_data_raw, octa_data_raw, options);
        if (dlg) _update_progress_dialog(dlg, 90);
        if (generation != m_dataGeneration) return;
        if (curve_data_dict)
            qorvex::DataProcessing::add_flatten_parameters_in_curve_dict(curve_data_dict, result.offset,
                                                                         result.baseline, result.permute);
        // Everything succeeded: commit the flattening as a whole.
        current_flatten_method = flattenText;
        oct_data_flatten_raw = result.oct;
        octa_data_flatten_raw = result.octa;
        flatten_offset = result.offset;
        flatten_baseline = result.baseline;
        flatten_permute = result.permute;
        if (dlg) _update_progress_dialog(dlg, 100);
    }

    const ArrayPtr oct = mirrored(reordered(oct_data_raw, axes), flipText);
    const ArrayPtr octa = mirrored(reordered(octa_data_raw, axes), flipText);
    const ArrayPtr octFlat = mirrored(reordered(oct_data_flatten_raw, axes), flipText);
    const ArrayPtr octaFlat = mirrored(reordered(octa_data_flatten_raw, axes), flipText);

    gCurve_data = curve_data_dict ? curve_data_dict->get(key) : nullptr;
    oct_data = oct;
    octa_data = octa;
    oct_data_flatten = octFlat;
    octa_data_flatten = octaFlat;
    rememberShownView();

    if (oct_data && oct_data->dim(0) >= 1 && oct_data->dim(1) >= 1) {
        const int frames = static_cast<int>(oct_data->dim(0));
        const int rows = static_cast<int>(oct_data->dim(1));
        ui->lineEdit_totalFrame->setText(QString::number(frames));
        ui->spinBox_frameIdx->setMaximum(frames);
        if (ui->spinBox_roi_top->value() > rows - 1) ui->spinBox_roi_top->setValue(rows - 1);
        if (ui->spinBox_roi_bot->value() > rows) ui->spinBox_roi_bot->setValue(rows);
        ui->spinBox_roi_top->setMaximum(rows - 1);
        ui->spinBox_roi_bot->setMaximum(rows);
        onAutoROI();
    }
    onTabChanged(true);
    _update_data_status_bar();
}

void StrataView::onPermute_changed(const QString&) {
    if (strataPanel) strataPanel->_refreshGUI(UpdateUIItems{});
}

void StrataView::onFlip_changed(const QString&) {
    if (strataPanel) strataPanel->_refreshGUI(UpdateUIItems{});
}

std::pair<int, int> StrataView::_calculate_roi_safe(const ArrayPtr& volume_data) {
    const int rows = static_cast<int>(volume_data->dim(1));
    const auto range = qorvex::nanMinMax(*volume_data);
    const double globalMax = range.found ? range.max : std::nan("");
    // An A-scan maximum above 0.6 x the global maximum exists exactly when
    // the global maximum is finite and above 0 (the A-scan holding it).
    if (!std::isfinite(globalMax) || !(globalMax > 0.6 * globalMax)) {
        qCWarning(lcStrataView,
                  "Auto ROI: insufficient bright pixels for surface fitting (max=%s), using full height",
                  qUtf8Printable(qorvex::pyFloatStr(globalMax)));
        return {0, rows};
    }
    try {
        // Loaded volumes are immutable and may be shared with the host's
        // workspace, so non-finite voxels are cleaned in a copy.
        const ArrayPtr cleaned =
            qorvex::hasNonFinite(*volume_data) ? qorvex::replaceNonFinite(*volume_data, 0.0) : volume_data;
        return qorvex::DataProcessing::calculate_roi(cleaned);
    } catch (const qorvex::ValueError& e) {
        qCWarning(lcStrataView, "Auto ROI: calculate_roi failed (%s), using full height", e.what());
        return {0, rows};
    }
}

void StrataView::onAutoROI() {
    if (!oct_data && !octa_data) {
        ui->statusbar->showMessage(QStringLiteral("No data is loaded"), 5000);
        return;
    }
    ui->statusbar->showMessage(QStringLiteral("Computing ROI..."), 5000);
    ui->statusbar->repaint();
    const auto [top, bottom] = _calculate_roi_safe(oct_data ? oct_data : octa_data);
    ui->spinBox_roi_top->blockSignals(true);
    ui->spinBox_roi_bot->blockSignals(true);
    ui->spinBox_roi_top->setValue(top);
    ui->spinBox_roi_bot->setValue(bottom);
    ui->spinBox_roi_top->blockSignals(false);
    ui->spinBox_roi_bot->blockSignals(false);
    onROIChanged();
    ui->statusbar->showMessage(QStringLiteral("ROI updated"), 5000);
}

void StrataView::onROIChanged() {
    if (oct_data) onTabChanged(true, true);
}
