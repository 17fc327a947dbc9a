// Hosting the segmentation panel; reset, clean-up and close.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "window/FolderMemory.h"
#include "window/FrameBrowser.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"
#include "window/VolumeLoading.h"
#include "window/WorkspaceExchange.h"

#include "qorvex/sdk/app_context.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

namespace {
// Creates the segmentation panel, passes view changes on to it, and resets, replaces or closes it.
// initialize_tabs starts a chain in which add_next_tab runs one tab initializer per turn of the
// event loop; the initializer registered in setupUI leads to add_strata_panel_tab, which asks the
// factory kept in this process-wide slot or falls back to makeDefaultPanel. cleanup resets the
// data, discards the old panel and starts the chain again, while closeEvent lets the panel close
// ahead of the window.
StrataView::PanelFactory& panelFactorySlot() {
    static StrataView::PanelFactory factory;
    return factory;
}

qorvex::Guard closePanelGuard() {
    return qorvex::Guard(lcStrataView, "closePanel").warning().message(QStringLiteral("Error during StrataPanel closeEvent: %1"));
}
}  // namespace

// An empty factory brings makeDefaultPanel back. A panel that already exists stays as it is; the
// new factory counts from the next add_strata_panel_tab.
void StrataView::setPanelFactory(PanelFactory factory) { panelFactorySlot() = std::move(factory); }

void StrataView::initialize_tabs() {
    m_currentTabIndex = 0;
    add_next_tab();
}

void StrataView::add_next_tab() {
    // With one initializer the index goes from 0 to 1, and the queued second call finds 1 >= 1 and
    // ends the chain. An initializer that throws leaves the index where it was and queues nothing
    // further.
    if (!m_tabInitializers || m_currentTabIndex >= static_cast<int>(m_tabInitializers->size())) return;
    (*m_tabInitializers)[static_cast<std::size_t>(m_currentTabIndex)].second(m_currentTabIndex);
    ++m_currentTabIndex;
    QTimer::singleShot(0, this, panelCreationGuard().slot([this] { add_next_tab(); }));
}

qorvex::Guard StrataView::panelCreationGuard() {
    return qorvex::Guard(lcStrataView, "panel creation")
        .message(QStringLiteral("Segmentation panel could not be created: %1"))
        .report([window = QPointer<StrataView>(this)](const QString& what) {
            if (window)
                window->m_ui->statusbar->showMessage(QStringLiteral("Segmentation panel could not be created: %1").arg(what),
                                                   STATUS_TIMEOUT_MS);
        });
}

void StrataView::add_strata_panel_tab(int idx) {
    const auto& factory = panelFactorySlot();
    m_panel = factory ? factory(this, m_appContext, m_theme) : makeDefaultPanel(this, m_appContext, m_theme);
    m_ui->horizontalLayout_15->addWidget(m_panel);
    m_ui->stackedWidget->insertWidget(idx, m_panel->controlWidget());
}

void StrataView::onTabChanged(bool autoRange, bool roi_update) {
    m_ui->stackedWidget->setCurrentIndex(0);
    m_ui->groupBox_4->show();
    m_ui->groupBox_frame->show();
    m_ui->groupBox_5->show();
    if (m_panel) m_panel->onTabChanged(autoRange, roi_update);
}

void StrataView::on_changedOCTAVisibility() { onTabChanged(true); }

void StrataView::_reset_for_new_data(bool clear_file_paths) {
    qorvex::Guard(lcStrataView, "_reset_for_new_data")
        .warning()
        .message(QStringLiteral("Error resetting UI elements in _reset_for_new_data: %1"))
        .run([&] {
            if (clear_file_paths) {
                m_workspace->clearSources(true);
                m_loading->clearPaths();
            }
            m_frames->clearFrames();
            m_transforms->clearView();
            m_ui->checkBox_OCTA->setChecked(true);
            m_ui->statusbar->clearMessage();
            m_readouts->clear();
        });

    // Stands outside the guarded blocks, so an error while clearing the widgets does not keep the
    // old scan in the store. The panel resets afterwards and then already reads the fresh state.
    m_store->install(scan().fresh());

    if (m_panel)
        qorvex::Guard(lcStrataView, "reset_state")
            .warning()
            .message(QStringLiteral("Error resetting StrataPanel state: %1"))
            .run([this] { m_panel->reset_state(); });
    qCDebug(lcStrataView, "StrataView state reset complete.");
}

void StrataView::cleanup() {
    if (!m_panel) return;
    _reset_for_new_data(true);
    m_folders->last_opened_dir.clear();
    StrataPanelBase* panel = m_panel;
    m_ui->horizontalLayout_15->removeWidget(panel);
    m_ui->stackedWidget->removeWidget(panel->controlWidget());
    // There is no close event to hand over here, so a panel's closePanel has to accept null.
    closePanelGuard().run([panel] { panel->closePanel(nullptr); });
    // deleteLater waits for the event loop, so the new panel is built by initialize_tabs while the
    // old widgets still exist. Clearing m_panel first means that a failed creation leaves it null,
    // not pointing at a widget about to go.
    panel->controlWidget()->deleteLater();
    panel->deleteLater();
    m_panel = nullptr;
    initialize_tabs();
    m_ui->statusbar->showMessage(QStringLiteral("Layer Segmentation reset successfully"), STATUS_CONFIRM_TIMEOUT_MS);
}

void StrataView::closeEvent(QCloseEvent* event) {
    // A load in flight is cancelled and detached: nothing reaches a closed window.
    m_loading->abandonLoad();
    if (m_panel) closePanelGuard().run([this, event] { m_panel->closePanel(event); });
    QMainWindow::closeEvent(event);
}
