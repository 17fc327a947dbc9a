// The panel's life: first show, redraw after data changes, reset for new data,
// close, and a teardown that leaves no worker thread behind.

#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/render/bframe_worker.h"
#include "qorvex/sdk/app_context.h"

#include <QCloseEvent>
#include <QProgressDialog>
#include <QShowEvent>
#include <QTimer>

StrataPanel::~StrataPanel() {
    if (app_context && app_context->event_bus() && m_themeSubscription)
        app_context->event_bus()->unsubscribe(m_themeSubscription);
    releaseWorkers();
    m_surfaces->finalize3DView();
    // The slow-scan marker belongs to no plot unless the en-face view shows it.
    delete _enface_bframe_b_line.data();
    // A side widget that no window adopted is ours to delete.
    if (StrataCtrlPanelWidget && !StrataCtrlPanelWidget->parent()) delete StrataCtrlPanelWidget.data();
}

void StrataPanel::releaseWorkers() {
    // The B-frame worker's job holds nothing of the panel: cancelled as the
    // worker goes, it ends on its own thread, which then deletes itself.
    if (_bframe_worker) disconnect(_bframe_worker, nullptr, this, nullptr);
    delete _bframe_worker.data();
    // An AI run is cancelled and waited for; its result never reaches the panel.
    m_ai->_stop_ai_seg_run(m_teardownWaitMs);
}

void StrataPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this,
                       qorvex::Guard(lcStrataPanel, "_apply_initial_dock_widths").slot([this] { _apply_initial_dock_widths(); }));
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
        for (qorvex::plot::PlotItem* plot : {static_cast<qorvex::plot::PlotItem*>(bframe_plot_a.data()),
                                             static_cast<qorvex::plot::PlotItem*>(bframe_plot_b.data()),
                                             static_cast<qorvex::plot::PlotItem*>(enface_plot.data())})
            if (plot) plot->viewBox()->autoRange();
    }
}

void StrataPanel::reset_state() {
    indicatorDirection = 1;
    isTranspose = false;
    _enface_indicator_ready = false;
    _enface_proj_img.reset();
    _bframe_b_slow_idx = 0;
    _invalidateVolumeCache();
    m_ai->reset();

    qorvex::Guard(lcStrataPanel, "reset_state")
        .warning()
        .message(QStringLiteral("Error clearing image plots in reset_state: %1"))
        .run([&] {
            for (qorvex::plot::ImageItem* item : {imgItem_bframe_oct_a.data(), imgItem_bframe_octa_a.data(),
                                                  imgItem_bframe_oct_b.data(), imgItem_enface.data(),
                                                  imgItem_enface_interp_line.data()})
                if (item) item->clear();
            if (bframe_plot_a) bframe_plot_a->clear();
            if (bframe_plot_b) bframe_plot_b->clear();
            // B-frame jobs still running must not paint over the emptied views.
            _bframe_scheduler.drawnSynchronously(qorvex::render::HeavyViews::all());
        });

    qorvex::Guard(lcStrataPanel, "reset3DView")
        .warning()
        .message(QStringLiteral("Error resetting VTK renderer in reset_state: %1"))
        .run([&] { m_surfaces->reset3DView(); });
    qCDebug(lcStrataPanel, "StrataPanel state reset complete.");
}

void StrataPanel::closeEvent(QCloseEvent* event) {
    if (_bframe_worker && _bframe_worker->isRunning()) _bframe_worker->wait(m_closeWaitMs);
    qorvex::Guard(lcStrataPanel, "closeEvent").run([&] { m_ai->_stop_ai_seg_run(m_closeWaitMs); });

    for (qorvex::plot::PlotItem* plot : {static_cast<qorvex::plot::PlotItem*>(bframe_plot_a.data()),
                                         static_cast<qorvex::plot::PlotItem*>(bframe_plot_b.data()),
                                         static_cast<qorvex::plot::PlotItem*>(enface_plot.data())}) {
        if (!plot) continue;
        qorvex::Guard(lcStrataPanel, "closeEvent")
            .warning()
            .message(QStringLiteral("Clearing a plot on close failed: %1"))
            .run([&] { plot->clear(); });
    }
    for (QWidget* w : {static_cast<QWidget*>(imgView_bframe_a.data()), static_cast<QWidget*>(imgView_bframe_b.data()),
                       static_cast<QWidget*>(imgView_enface.data()), gr_wid_bf_a.data(), gr_wid_bf_b.data()})
        if (w) w->close();

    qorvex::Guard(lcStrataPanel, "closeEvent")
        .message(QStringLiteral("Error during StrataPanel closeEvent: %1"))
        .run([&] { m_surfaces->finalize3DView(); });
    if (event) QWidget::closeEvent(event);
}
