// What the segmentation panel reaches of the main window (PanelHost), and the
// main window's default panel.

#include "StrataView.h"
#include "ui_StrataViewForm.h"

#include "StrataPanel/PanelHost.h"
#include "StrataPanel/StrataPanel.h"

#include <QPointer>

namespace {

class StrataViewPanelHost final : public PanelHost {
public:
    explicit StrataViewPanelHost(StrataView* window) : m_window(window) {}

    qorvex::ArrayPtr oct_data() const override { return m_window ? m_window->oct_data : nullptr; }
    qorvex::ArrayPtr octa_data() const override { return m_window ? m_window->octa_data : nullptr; }
    qorvex::ArrayPtr oct_data_flatten() const override { return m_window ? m_window->oct_data_flatten : nullptr; }
    qorvex::ArrayPtr octa_data_flatten() const override { return m_window ? m_window->octa_data_flatten : nullptr; }
    std::array<double, 2> oct_data_range() const override {
        return m_window ? m_window->oct_data_range : std::array<double, 2>{0.0, 1.0};
    }
    std::array<double, 2> octa_data_range() const override {
        return m_window ? m_window->octa_data_range : std::array<double, 2>{0.0, 1.0};
    }
    qorvex::ArrayPtr flatten_offset() const override { return m_window ? m_window->flatten_offset : nullptr; }
    qorvex::CurveStorePtr curve_data_dict() const override { return m_window ? m_window->curve_data_dict : nullptr; }
    qorvex::CurveSetPtr gCurve_data() const override { return m_window ? m_window->gCurve_data : nullptr; }

    QSpinBox* spinBox_frameIdx() const override { return form() ? form()->spinBox_frameIdx : nullptr; }
    QSpinBox* spinBox_roi_top() const override { return form() ? form()->spinBox_roi_top : nullptr; }
    QSpinBox* spinBox_roi_bot() const override { return form() ? form()->spinBox_roi_bot : nullptr; }
    QComboBox* comboBox_flatten() const override { return form() ? form()->comboBox_flatten : nullptr; }
    QComboBox* comboBox_permute() const override { return form() ? form()->comboBox_permute : nullptr; }
    QComboBox* comboBox_flip() const override { return form() ? form()->comboBox_flip : nullptr; }
    QCheckBox* checkBox_OCTA() const override { return form() ? form()->checkBox_OCTA : nullptr; }
    QStatusBar* statusbar() const override { return form() ? form()->statusbar : nullptr; }
    QLabel* status_mouse_pos() const override { return m_window ? m_window->status_mouse_pos : nullptr; }
    QLabel* status_pixel_value_pos() const override { return m_window ? m_window->status_pixel_value_pos : nullptr; }

    void on_saveData() override {
        if (m_window) m_window->on_saveData();
    }
    bool _isCtrlBrowseActive() const override { return m_window && m_window->_isCtrlBrowseActive(); }
    void _scheduleBrowseRefresh() override {
        if (m_window) m_window->_scheduleBrowseRefresh();
    }
    void _update_data_status_bar() override {
        if (m_window) m_window->_update_data_status_bar();
    }
    void installCurveSet(const QString& key, qorvex::CurveSetPtr curves) override {
        if (!m_window) return;
        if (m_window->curve_data_dict) m_window->curve_data_dict->set(key, curves);
        m_window->gCurve_data = std::move(curves);
    }
    void setLabelVolume(qorvex::ArrayPtr labels) override {
        if (m_window) m_window->gRF_labelVolume = std::move(labels);
    }

private:
    Ui_StrataView* form() const { return m_window ? m_window->ui.get() : nullptr; }

    QPointer<StrataView> m_window;
};

}  // namespace

std::shared_ptr<PanelHost> makePanelHost(StrataView* window) { return std::make_shared<StrataViewPanelHost>(window); }

StrataPanelBase* makeDefaultPanel(StrataView* window, qorvex::sdk::AppContext* context, const QString& theme) {
    return new StrataPanel(makePanelHost(window), context, theme);
}
