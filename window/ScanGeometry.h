#pragma once
// The scan's geometry as the resolution dialog reads and writes it, the
// Update Resolution button, and the OCT/OCTA size check.

#include "ResolutionHelper/ResolutionHost.h"

#include <QObject>

class QPushButton;
class QStatusBar;
class QWidget;
class ScanStore;

class ScanGeometry final : public QObject, public ResolutionHost {
    Q_OBJECT
public:
    // `window` parents the dialogs.
    ScanGeometry(QPushButton* updateButton, ScanStore& store, QStatusBar* status, QWidget* window);

    // Opens the resolution dialog for the loaded OCT volume; "No data is
    // loaded" without one.
    void updateResolutionDlg();
    // With an OCT and an OCTA of different shapes loaded, asks which stays
    // and unloads the other; false when the OCTA went.
    bool _confirm_octa_size_with_oct();

    PyNumber scanWidthMm() const override;
    PyNumber scanHeightMm() const override;
    PyNumber resolutionWidth() const override;
    PyNumber resolutionHeight() const override;
    PyNumber resolutionDepth() const override;
    qorvex::ArrayPtr octVolume() const override;
    void updateResolution(const std::array<PyNumber, 3>& resolution, const std::array<PyNumber, 2>& scan_size) override;

private:
    ScanStore& m_store;
    QStatusBar* m_status;
    QWidget* m_window;
};
