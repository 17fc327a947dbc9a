// What the segmentation panel reaches of the main window (PanelHost), and the
// main window's default panel.

#include "StrataView.h"
#include "ui_StrataViewForm.h"

#include "StrataPanel/PanelHost.h"
#include "StrataPanel/StrataPanel.h"
#include "window/DataSaving.h"
#include "window/FrameBrowser.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"

#include <QPointer>

namespace {

// Gives the segmentation panel its access to the main window without tying the panel to the
// window's lifetime. Data getters go through scan(), widget getters through form(), and the
// remaining calls go to the window's parts, each after a check that the window still exists. Once
// it is gone, data reads yield an empty state, widget getters yield null and actions do nothing.
// makePanelHost wraps a window in such a host, and makeDefaultPanel builds the standard panel on
// top of it.
class StrataViewPanelHost final : public PanelHost {
public:
    explicit StrataViewPanelHost(StrataView* window) : m_window(window) {}

    // Nothing is cached: each getter reads the window's scan at the time of the call. Two calls
    // with an install in between can therefore return data of different states.
    qorvex::ArrayPtr oct_data() const override { return scan().oct_data; }
    qorvex::ArrayPtr octa_data() const override { return scan().octa_data; }
    qorvex::ArrayPtr oct_data_flatten() const override { return scan().oct_data_flatten; }
    qorvex::ArrayPtr octa_data_flatten() const override { return scan().octa_data_flatten; }
    std::array<double, 2> oct_data_range() const override { return scan().oct_data_range; }
    std::array<double, 2> octa_data_range() const override { return scan().octa_data_range; }
    qorvex::ArrayPtr flatten_offset() const override { return scan().flatten_offset; }
    qorvex::CurveStorePtr curve_data_dict() const override { return scan().curve_data_dict; }
    qorvex::CurveSetPtr gCurve_data() const override { return scan().gCurve_data; }
    qorvex::ViewTransform viewTransform() const override { return scan().view; }
    bool flattenedView() const override { return scan().isFlattenedView(); }
    quint64 dataGeneration() const override { return scan().generation; }

    // Callers have to check for null, which is what this and the other widget getters return after
    // the window's destruction.
    QSpinBox* spinBox_frameIdx() const override { return form() ? form()->spinBox_frameIdx : nullptr; }
    QSpinBox* spinBox_roi_top() const override { return form() ? form()->spinBox_roi_top : nullptr; }
    QSpinBox* spinBox_roi_bot() const override { return form() ? form()->spinBox_roi_bot : nullptr; }
    QComboBox* comboBox_permute() const override { return form() ? form()->comboBox_permute : nullptr; }
    QComboBox* comboBox_flip() const override { return form() ? form()->comboBox_flip : nullptr; }
    QCheckBox* checkBox_OCTA() const override { return form() ? form()->checkBox_OCTA : nullptr; }
    QStatusBar* statusbar() const override { return form() ? form()->statusbar : nullptr; }
    QLabel* status_mouse_pos() const override { return m_window ? m_window->readouts().status_mouse_pos() : nullptr; }
    QLabel* status_pixel_value_pos() const override {
        return m_window ? m_window->readouts().status_pixel_value_pos() : nullptr;
    }

    void on_saveData() override {
        if (m_window) m_window->saving().on_saveData();
    }
    bool _isCtrlBrowseActive() const override { return m_window && m_window->frames()._isCtrlBrowseActive(); }
    void _scheduleBrowseRefresh() override {
        if (m_window) m_window->frames()._scheduleBrowseRefresh();
    }
    void _update_data_status_bar() override {
        if (m_window) m_window->readouts()._update_data_status_bar();
    }
    // The result is merged into the scan that is current on arrival, not the one the run started
    // from; runView goes along so that withAiResult knows the view the curves and labels belong
    // to.
    void installAiResult(const qorvex::ViewTransform& runView, qorvex::CurveSetPtr curves,
                         qorvex::ArrayPtr labels) override {
        if (m_window) m_window->store().install(m_window->scan().withAiResult(runView, curves, labels));
    }

private:
    Ui_StrataView* form() const { return m_window ? m_window->ui() : nullptr; }
    // The window's data; a fresh state once the window is gone.
    const ScanState& scan() const {
        // Static because scan() returns a reference: a local state would be destroyed on return
        // and leave the caller with a dangling one.
        static const ScanState none;
        return m_window ? m_window->scan() : none;
    }

    // Becomes null by itself when the window is destroyed. The host is shared, so a holder may
    // keep it longer than the window lives.
    QPointer<StrataView> m_window;
};

}  // namespace

std::shared_ptr<PanelHost> makePanelHost(StrataView* window) { return std::make_shared<StrataViewPanelHost>(window); }

// The panel is created without a parent; add_strata_panel_tab puts it into the window's layout,
// which gives it one.
StrataPanelBase* makeDefaultPanel(StrataView* window, qorvex::sdk::AppContext* context, const QString& theme) {
    return new StrataPanel(makePanelHost(window), context, theme);
}
