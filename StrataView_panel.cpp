// Hosting the segmentation panel; reset, clean-up and close.

#include "StrataView.h"
#include "qorvex/workers/job_runner.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/sdk/app_context.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

namespace {
StrataView::PanelFactory& panelFactorySlot() {
    static StrataView::PanelFactory factory;
    return factory;
}

qorvex::Guard closePanelGuard() {
    return qorvex::Guard(lcStrataView, "closePanel").warning().message(QStringLiteral("Error during StrataPanel closeEvent: %1"));
}
}  // namespace

void StrataView::setPanelFactory(PanelFactory factory) { panelFactorySlot() = std::move(factory); }

void StrataView::initialize_tabs() {
    current_tab_index = 0;
    add_next_tab();
}

void StrataView::add_next_tab() {
    if (!tab_initializers || current_tab_index >= static_cast<int>(tab_initializers->size())) return;
    (*tab_initializers)[static_cast<std::size_t>(current_tab_index)].second(current_tab_index);
    ++current_tab_index;
    QTimer::singleShot(0, this, panelCreationGuard().slot([this] { add_next_tab(); }));
}

qorvex::Guard StrataView::panelCreationGuard() {
    return qorvex::Guard(lcStrataView, "panel creation")
        .message(QStringLiteral("Segmentation panel could not be created: %1"))
        .report([window = QPointer<StrataView>(this)](const QString& what) {
            if (window)
                window->ui->statusbar->showMessage(QStringLiteral("Segmentation panel could not be created: %1").arg(what),
                                                   STATUS_TIMEOUT_MS);
        });
}

void StrataView::add_strata_panel_tab(int idx) {
    const auto& factory = panelFactorySlot();
    strataPanel = factory ? factory(this, app_context, theme) : makeDefaultPanel(this, app_context, theme);
    ui->horizontalLayout_15->addWidget(strataPanel);
    ui->stackedWidget->insertWidget(idx, strataPanel->controlWidget());
}

void StrataView::onTabChanged(bool autoRange, bool roi_update) {
    ui->stackedWidget->setCurrentIndex(0);
    ui->groupBox_4->show();
    ui->groupBox_frame->show();
    ui->groupBox_5->show();
    if (strataPanel) strataPanel->onTabChanged(autoRange, roi_update);
}

void StrataView::_reset_for_new_data(bool clear_file_paths) {
    auto& u = *ui;
    {
        const QSignalBlocker b1(u.comboBox_OCT), b2(u.comboBox_OCTA), b3(u.comboBox_Seg), b4(u.comboBox_flatten),
            b5(u.comboBox_permute), b6(u.comboBox_flip), b7(u.spinBox_frameIdx), b8(u.spinBox_roi_top),
            b9(u.spinBox_roi_bot);
        qorvex::Guard(lcStrataView, "_reset_for_new_data")
            .warning()
            .message(QStringLiteral("Error resetting UI elements in _reset_for_new_data: %1"))
            .run([&] {
                if (clear_file_paths) {
                    u.comboBox_OCT->setCurrentIndex(0);
                    u.comboBox_OCTA->setCurrentIndex(0);
                    u.comboBox_Seg->setCurrentIndex(0);
                    u.lineEdit_OCTFilename->clear();
                    u.lineEdit_OCTAFilename->clear();
                    u.lineEdit_SegFilename->clear();
                    u.lineEdit_transfer_oct_name->clear();
                    u.lineEdit_transfer_octa_name->clear();
                    u.lineEdit_transfer_seg_name->clear();
                }
                u.spinBox_frameIdx->setValue(1);
                u.spinBox_frameIdx->setMaximum(1);
                u.lineEdit_totalFrame->clear();
                u.comboBox_flatten->setCurrentIndex(0);
                u.comboBox_permute->setCurrentIndex(0);
                u.comboBox_flip->setCurrentIndex(0);
                u.spinBox_roi_top->setValue(0);
                u.spinBox_roi_bot->setValue(0);
                u.checkBox_OCTA->setChecked(true);
                u.statusbar->clearMessage();
                if (status_mouse_pos) status_mouse_pos->setText(QStringLiteral("x , y "));
                if (status_pixel_value_pos) status_pixel_value_pos->setText(QStringLiteral("index: "));
                if (status_data_shape) status_data_shape->setText(QStringLiteral("No data loaded"));
                if (status_data_dtype) status_data_dtype->setText(QString());
            });
    }

    installScan(m_scan.fresh());

    if (strataPanel)
        qorvex::Guard(lcStrataView, "reset_state")
            .warning()
            .message(QStringLiteral("Error resetting StrataPanel state: %1"))
            .run([this] { strataPanel->reset_state(); });
    qCDebug(lcStrataView, "StrataView state reset complete.");
}

void StrataView::cleanup() {
    if (!strataPanel) return;
    _reset_for_new_data(true);
    last_opened_dir.clear();
    StrataPanelBase* panel = strataPanel;
    ui->horizontalLayout_15->removeWidget(panel);
    ui->stackedWidget->removeWidget(panel->controlWidget());
    closePanelGuard().run([panel] { panel->closePanel(nullptr); });
    panel->controlWidget()->deleteLater();
    panel->deleteLater();
    strataPanel = nullptr;
    initialize_tabs();
    ui->statusbar->showMessage(QStringLiteral("Layer Segmentation reset successfully"), STATUS_CONFIRM_TIMEOUT_MS);
}

void StrataView::closeEvent(QCloseEvent* event) {
    // A load in flight is cancelled and detached: nothing reaches a closed window.
    if (_volume_load_worker) {
        delete _volume_load_worker.data();
        endVolumeLoad();
    }
    if (strataPanel) closePanelGuard().run([this, event] { strataPanel->closePanel(event); });
    QMainWindow::closeEvent(event);
}
