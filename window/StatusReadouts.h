#pragma once
// The status bar's permanent read-outs (pointer position, pixel value, shape
// and element type of the loaded volume), and its messages elided to the
// space left of them. The volume read-outs follow every install.

#include <QObject>

#include <array>

class QLabel;
class QStatusBar;
class ScanStore;

class StatusReadouts final : public QObject {
    Q_OBJECT
public:
    StatusReadouts(QStatusBar* bar, const ScanStore& store, QObject* parent);

    // Shape and element type of the OCT volume (else the OCTA volume), or
    // "No data loaded".
    void _update_data_status_bar();
    // Every read-out back to its empty text.
    void clear();

    // The read-outs the segmentation panel writes.
    QLabel* status_mouse_pos() const { return m_labels[0]; }
    QLabel* status_pixel_value_pos() const { return m_labels[1]; }
    QLabel* status_data_shape() const { return m_labels[2]; }
    QLabel* status_data_dtype() const { return m_labels[3]; }
    // Left to right, as they stand on the bar.
    const std::array<QLabel*, 4>& _status_labels() const { return m_labels; }

private:
    QLabel* _make_status_label(const QString& tooltip);
    QLabel* _make_status_separator();

    QStatusBar* m_bar;
    const ScanStore& m_store;
    std::array<QLabel*, 4> m_labels{};
};
