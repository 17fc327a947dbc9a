// The panel's life: first show, redraw after data changes, reset for new data,
// close, and a teardown that leaves no worker thread behind.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/core/guard.h"
#include "qorvex/sdk/app_context.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>

StrataPanel::~StrataPanel() {
    if (app_context && app_context->event_bus() && m_themeSubscription)
        app_context->event_bus()->unsubscribe(m_themeSubscription);
    releaseWorkers();
    m_surfaces->finalize3DView();
    // A side widget that no window adopted is ours to delete.
    if (StrataCtrlPanelWidget && !StrataCtrlPanelWidget->parent()) delete StrataCtrlPanelWidget.data();
}

void StrataPanel::releaseWorkers() {
    // The B-frame worker's job holds nothing of the panel: cancelled as the
    // worker goes, it ends on its own thread, which then deletes itself.
    m_bframes->releaseWorker();
    // An AI run is cancelled and waited for; its result never reaches the panel.
    m_ai->_stop_ai_seg_run(m_teardownWaitMs);
}

void StrataPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, qorvex::Guard(lcStrataPanel, "_apply_initial_dock_widths").slot([this] {
        m_docks->_apply_initial_dock_widths();
    }));
    if (!m_surfaces->orientationPending()) return;
    qorvex::Guard(lcStrataPanel, "showOrientationWidget")
        .warning()
        .message(QStringLiteral("Failed to initialize camera orientation manipulator: %1"))
        .run([&] { m_surfaces->showOrientationWidget(); });
}

void StrataPanel::onTabChanged(bool autoRange, bool roi_update) {
    if (roi_update)
        _refreshGUI(UpdateUIItems{.bframeA_curve = true});
    else
        _refreshGUI(UpdateUIItems::All());
    if (autoRange) {
        m_bframes->autoRange();
        m_enface->autoRange();
    }
}

void StrataPanel::reset_state() {
    m_enface->reset();
    m_ai->reset();
    m_bframes->reset();
    _last_browse_frame_idx = -1;

    qorvex::Guard(lcStrataPanel, "reset_state")
        .warning()
        .message(QStringLiteral("Error clearing image plots in reset_state: %1"))
        .run([&] {
            m_bframes->clear();
            m_enface->clear();
        });

    qorvex::Guard(lcStrataPanel, "reset3DView")
        .warning()
        .message(QStringLiteral("Error resetting VTK renderer in reset_state: %1"))
        .run([&] { m_surfaces->reset3DView(); });
    qCDebug(lcStrataPanel, "StrataPanel state reset complete.");
}

void StrataPanel::closeEvent(QCloseEvent* event) {
    m_bframes->waitForWorker(m_closeWaitMs);
    qorvex::Guard(lcStrataPanel, "closeEvent").run([&] { m_ai->_stop_ai_seg_run(m_closeWaitMs); });
    m_bframes->close();
    m_enface->close();
    qorvex::Guard(lcStrataPanel, "closeEvent")
        .message(QStringLiteral("Error during StrataPanel closeEvent: %1"))
        .run([&] { m_surfaces->finalize3DView(); });
    if (event) QWidget::closeEvent(event);
}
