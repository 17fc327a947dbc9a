/*
 * Serves as the resolution dialog's host and settles which volume stays when an OCT and an OCTA
 * differ in shape. The getters read the store's current state at each call, so the dialog sees
 * what is loaded now and no copy is kept here. Changes go back as a whole new state through the
 * store's install, which announces it to the rest of the window.
 */
#include "window/ScanGeometry.h"

#include "StatusTimeouts.h"
#include "window/GuardedSlot.h"
#include "window/ScanStore.h"
#include "window/SizeQuestion.h"

#include "ResolutionHelper/PixelScaleDialog.h"

#include <QPushButton>
#include <QStatusBar>

ScanGeometry::ScanGeometry(QPushButton* updateButton, ScanStore& store, QStatusBar* status, QWidget* window)
    : QObject(window), m_store(store), m_status(status), m_window(window) {
    connect(updateButton, &QPushButton::clicked, this,
            guardedSlot(status, "updateResolutionDlg", [this] { updateResolutionDlg(); }));
}

void ScanGeometry::updateResolutionDlg() {
    if (!m_store.scan().oct_data) {
        m_status->showMessage(QStringLiteral("No data is loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    CalculateResolution dialog(this, m_window);
    dialog.exec();
}

bool ScanGeometry::_confirm_octa_size_with_oct() {
    const ScanState& scan = m_store.scan();
    const qorvex::ArrayPtr octa = scan.octa_data;
    // With one volume missing there is nothing to compare, so no question is asked.
    if (!scan.oct_data || !octa) return true;
    const qorvex::ArrayPtr oct = scan.oct_data_raw ? scan.oct_data_raw : scan.oct_data;
    if (oct->shape() == octa->shape()) return true;
    if (askOctaSizeMismatch(m_window, oct, octa)) {
        // An empty pointer named here unloads the OCT; the OCTA, left unnamed, stays as it is.
        m_store.install(scan.withVolumes({.oct = qorvex::ArrayPtr{}}));
        return true;
    }
    m_store.install(scan.withVolumes({.octa = qorvex::ArrayPtr{}}));
    m_status->showMessage(QStringLiteral("OCTA not loaded: size does not match OCT"), STATUS_TIMEOUT_MS);
    return false;
}

PyNumber ScanGeometry::scanWidthMm() const { return m_store.scan().scan_width_mm; }
PyNumber ScanGeometry::scanHeightMm() const { return m_store.scan().scan_height_mm; }
PyNumber ScanGeometry::resolutionWidth() const { return m_store.scan().resolution_width; }
PyNumber ScanGeometry::resolutionHeight() const { return m_store.scan().resolution_height; }
PyNumber ScanGeometry::resolutionDepth() const { return m_store.scan().resolution_depth; }
qorvex::ArrayPtr ScanGeometry::octVolume() const { return m_store.scan().oct_data; }

void ScanGeometry::updateResolution(const std::array<PyNumber, 3>& resolution,
                                    const std::array<PyNumber, 2>& scan_size) {
    // Even a change of numbers alone moves the generation on, so a load or flattening begun before
    // it counts as outdated.
    m_store.install(m_store.scan().withResolution(resolution, scan_size));
}
