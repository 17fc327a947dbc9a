// Scan geometry, the resolution dialog and the OCT/OCTA size check.

#include "StrataView.h"
#include "ui_StrataViewForm.h"

#include "ResolutionHelper/PixelScaleDialog.h"

#include <QStatusBar>

void StrataView::updateResolution(const std::array<PyNumber, 3>& resolution, const std::array<PyNumber, 2>& scan_size) {
    installScan(m_scan.withResolution(resolution, scan_size));
}

void StrataView::updateResolutionDlg() {
    if (!m_scan.oct_data) {
        ui->statusbar->showMessage(QStringLiteral("No data is loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    CalculateResolution dialog(this, this);
    dialog.exec();
}

bool StrataView::_confirm_octa_size_with_oct() {
    // Returns true when the OCTA volume stays or there is nothing to compare, and false when it
    // was dropped.
    const ArrayPtr octa = m_scan.octa_data;
    if (!m_scan.oct_data || !octa) return true;
    // The raw OCT volume, when present, is the one whose shape must match.
    const ArrayPtr oct = m_scan.oct_data_raw ? m_scan.oct_data_raw : m_scan.oct_data;
    if (oct->shape() == octa->shape()) return true;
    // A yes keeps the OCTA volume and removes the OCT one; a no does the reverse. The null
    // ArrayPtr stands for the removed volume.
    if (askOctaSizeMismatch(oct, octa)) {
        installScan(m_scan.withVolumes({.oct = ArrayPtr{}}));
        return true;
    }
    installScan(m_scan.withVolumes({.octa = ArrayPtr{}}));
    ui->statusbar->showMessage(QStringLiteral("OCTA not loaded: size does not match OCT"), STATUS_TIMEOUT_MS);
    return false;
}

void StrataView::on_changedOCTAVisibility() { onTabChanged(true); }
