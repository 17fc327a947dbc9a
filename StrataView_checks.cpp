// Scan geometry, the resolution dialog and the OCT/OCTA size check.

#include "StrataView.h"
#include "ui_StrataViewForm.h"

#include "ResolutionHelper/PixelScaleDialog.h"
#include "qorvex/widgets/prompter.h"

#include <QStatusBar>

void StrataView::updateResolution(const std::array<PyNumber, 3>& resolution, const std::array<PyNumber, 2>& scan_size) {
    resolution_width = resolution[0];
    resolution_height = resolution[1];
    resolution_depth = resolution[2];
    scan_width_mm = scan_size[0];
    scan_height_mm = scan_size[1];
}

void StrataView::updateResolutionDlg() {
    if (!oct_data) {
        ui->statusbar->showMessage(QStringLiteral("No data is loaded"), 5000);
        return;
    }
    CalculateResolution dialog(this, this);
    dialog.exec();
}

bool StrataView::_confirm_octa_size_with_oct() {
    if (!oct_data || !octa_data) return true;
    const ArrayPtr& oct = oct_data_raw ? oct_data_raw : oct_data;
    if (oct->shape() == octa_data->shape()) return true;
    const auto answer = qorvex::prompter().question(
        this, QStringLiteral("Data Size Mismatch"),
        QStringLiteral("The OCTA data size %1 does not match the loaded OCT data size %2.\n\n"
                       "Loading it will remove the OCT data. Do you want to continue?")
            .arg(octa_data->shapeText(), oct->shapeText()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        oct_data.reset();
        oct_data_raw.reset();
        oct_data_flatten.reset();
        oct_data_flatten_raw.reset();
        return true;
    }
    octa_data.reset();
    octa_data_raw.reset();
    octa_data_flatten.reset();
    octa_data_flatten_raw.reset();
    ui->statusbar->showMessage(QStringLiteral("OCTA not loaded: size does not match OCT"), 5000);
    return false;
}

void StrataView::on_changedOCTAVisibility() { onTabChanged(true); }
