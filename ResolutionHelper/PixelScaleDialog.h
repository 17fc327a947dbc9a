#pragma once
// CalculateResolution: dialog for calculating and updating OCT image resolution.
// The user confirms the scan size in millimetres and the axial resolution; the
// lateral resolutions follow from the size of the current volume, and OK writes
// all of them back to the host window.

#include "ResolutionHelper/PyNumber.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLineEdit;
class ResolutionHost;
class Ui_PixelScaleForm;

class CalculateResolution : public QDialog {
    Q_OBJECT

public:
    explicit CalculateResolution(ResolutionHost* parentWindow = nullptr, QWidget* parent = nullptr);
    ~CalculateResolution() override;

    // OK goes through calculateResolution: the dialog closes only once the values are written.
    void accept() override;

public slots:
    void showHelp();
    // Recomputes the lateral resolutions from the fields; connected to every editable field.
    void onInputChanged();
    // Writes the resolutions and the scan size to the host and closes the dialog; with an
    // unreadable field it shows "Invalid Input" and stays open.
    void calculateResolution();

private:
    void recalculate();
    void confirm();
    // The number in `field`; an unreadable text shows the "Invalid Input" warning.
    std::optional<double> readField(QLineEdit* field);
    double axisLength(int axis) const;

    ResolutionHost* parentWindow;
    std::unique_ptr<Ui_PixelScaleForm> ui;
    PyNumber resolution_w{1};
    PyNumber resolution_h{1};
    PyNumber resolution_d{1};
};
