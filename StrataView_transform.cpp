// View transforms (flattening, axis order, mirroring) and the automatic
// depth region of interest.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/auto_roi.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/workers/job_runner.h"

#include <QProgressDialog>
#include <QSignalBlocker>
#include <QStatusBar>

#include <cmath>

using qorvex::ArrayPtr;

namespace {

// Turns the choices in the flatten, permute and flip boxes into a new ScanState, installs it as a
// whole and refreshes the ranges, ROI and views that depend on it. A choice that needs fresh
// flattening goes through a background job first, and its callback does the installing. Every
// installation raises the generation, which shows when a job's starting point is out of date.
// Boxes are written back with signals blocked, so that showing the state doesn't count as a new
// choice.
void setBlocked(QComboBox* box, const QString& text) {
    const QSignalBlocker blocker(box);
    box->setCurrentText(text);
}

}  // namespace

QString StrataView::_ui_flip_text(const QString& flip) {
    if (flip == QLatin1String("LeftRight")) return QStringLiteral("Left-Right");
    if (flip == QLatin1String("UpDown")) return QStringLiteral("Up-Down");
    if (flip.isEmpty()) return QStringLiteral("None");
    return flip;
}

// The number continues from the outgoing state, whatever the new one carries: after generation 7
// comes 8, even for a freshly built state.
void StrataView::installScan(ScanState next) {
    next.generation = m_scan.generation + 1;
    m_scan = std::move(next);
}

void StrataView::showScanView() {
    setBlocked(ui->comboBox_flatten, m_scan.view_flatten);
    setBlocked(ui->comboBox_permute, m_scan.view.permuteText());
    setBlocked(ui->comboBox_flip, m_scan.view.flipText());
}

void StrataView::onTransform_changed() {
    if (!m_scan.hasVolume()) return;
    const QString flattenText = ui->comboBox_flatten->currentText();

    // The view must be known before anything changes; otherwise the boxes go
    // back to the view the volumes show.
    qorvex::ViewTransform view;
    try {
        view = qorvex::ViewTransform::parse(ui->comboBox_permute->currentText(), ui->comboBox_flip->currentText());
    } catch (const qorvex::HostError&) {
        showScanView();
        throw;
    }

    if (_flatten_job) _flatten_job->cancel();  // a newer view replaces the one it was flattening for
    // A job is needed only for a method whose result the scan doesn't hold: nothing flattened yet
    // (-1) or another method. "None", or a new axis order or flip under the same method, goes
    // straight to withView.
    if (flattenText != QLatin1String("None") &&
        (m_scan.flatten_baseline == -1 || m_scan.current_flatten_method != flattenText)) {
        startFlattening(flattenText, view);
        return;
    }
    installScan(m_scan.withView(view, flattenText));
    finishViewChange();
}

void StrataView::startFlattening(const QString& method, const qorvex::ViewTransform& view) {
    // Read before the dialog is created, since a load during its painting would otherwise go
    // unnoticed.
    const quint64 generation = m_scan.generation;
    qorvex::FlattenOptions options;
    options.method = method;
    if (m_scan.curve_data_dict)
        options.reference_curve = m_scan.curve_data_dict->get(QStringLiteral("None_012"))->curve("RPEBM");
    // The job captures its inputs instead of this, so m_scan can be replaced while it runs. It
    // starts from the raw volumes, so one flattening is not stacked on another.
    auto work = [oct = m_scan.oct_data_raw, octa = m_scan.octa_data_raw,
                 options](const qorvex::workers::JobControl& control) {
        auto result = qorvex::DataProcessing::flatten_oct_octa(oct, octa, options);
        control.progress(90);
        return result;
    };
    // The complete state is built before installScan touches m_scan, so an exception on the way
    // leaves the old scan in place. Flattening and view go in together, as one generation step.
    auto done = [this, method, view](qorvex::FlattenResult result) {
        const bool installed = flattenGuard().run(
            [&] { installScan(m_scan.withFlattening(method, result).withView(view, method)); });
        if (installed) finishViewChange();
    };
    auto failed = [this](const qorvex::workers::JobFailure& failure) {
        // Cancelling leaves the boxes alone, as they may already hold a newer choice.
        if (!failure.cancelled) flattenGuard().fail(failure.message);
    };

    const QPointer<QProgressDialog> dlg =
        _create_progress_dialog(QStringLiteral("Flatten Data"), QStringLiteral("Flattening Data..."));
    if (generation != m_scan.generation) {  // new data arrived while the dialog painted
        if (dlg) dlg->deleteLater();
        return;
    }
    _flatten_job = qorvex::workers::runJob(this, std::move(work), std::move(done), std::move(failed),
                                           {.generation = generation, .current = [this] { return m_scan.generation; }});
    if (dlg) qorvex::workers::attachProgressDialog(_flatten_job, dlg);
}

// On failure the boxes return to the view still installed, so they don't name a flattening that
// never took effect.
qorvex::Guard StrataView::flattenGuard() {
    return qorvex::Guard(lcStrataView, "flattening").report([this](const QString& what) {
        showScanView();
        ui->statusbar->showMessage(QStringLiteral("Error: %1").arg(what), STATUS_TIMEOUT_MS);
    });
}

// A given knownRoi spares the ROI computation. Frame and row limits come from the OCT volume
// alone; without one they stay as they are.
void StrataView::finishViewChange(const std::optional<std::pair<int, int>>& knownRoi) {
    const ArrayPtr& oct = m_scan.oct_data;
    if (oct && oct->dim(0) >= 1 && oct->dim(1) >= 1) {
        const int frames = static_cast<int>(oct->dim(0));
        const int rows = static_cast<int>(oct->dim(1));
        ui->lineEdit_totalFrame->setText(QString::number(frames));
        ui->spinBox_frameIdx->setMaximum(frames);
        // Top must be a row index, while bottom may equal the row count. Going from 1024 to 500
        // rows, a top of 600 becomes 499 and a bottom of 1024 becomes 500.
        if (ui->spinBox_roi_top->value() > rows - 1) ui->spinBox_roi_top->setValue(rows - 1);
        if (ui->spinBox_roi_bot->value() > rows) ui->spinBox_roi_bot->setValue(rows);
        ui->spinBox_roi_top->setMaximum(rows - 1);
        ui->spinBox_roi_bot->setMaximum(rows);
        onAutoROI(knownRoi);
    }
    // Needed here too because a scan with only OCTA skips the block above.
    onTabChanged(true);
    _update_data_status_bar();
}

void StrataView::onPermute_changed(const QString&) {
    if (strataPanel) strataPanel->_refreshGUI(UpdateUIItems{});
}

void StrataView::onFlip_changed(const QString&) {
    if (strataPanel) strataPanel->_refreshGUI(UpdateUIItems{});
}

std::pair<int, int> StrataView::_calculate_roi_safe(const ArrayPtr& volume_data) {
    return strataview::loading::autoRoi(volume_data);
}

void StrataView::onAutoROI(const std::optional<std::pair<int, int>>& knownRoi) {
    if (!m_scan.oct_data && !m_scan.octa_data) {
        ui->statusbar->showMessage(QStringLiteral("No data is loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    ui->statusbar->showMessage(QStringLiteral("Computing ROI..."), STATUS_TIMEOUT_MS);
    // Painted at once, because the computation below keeps the event loop from showing the
    // message.
    ui->statusbar->repaint();
    const auto [top, bottom] =
        knownRoi ? *knownRoi : _calculate_roi_safe(m_scan.oct_data ? m_scan.oct_data : m_scan.octa_data);
    {
        // Blocked so that no listener sees the new top with the old bottom; onROIChanged then runs
        // once for the pair.
        const QSignalBlocker blockTop(ui->spinBox_roi_top);
        const QSignalBlocker blockBottom(ui->spinBox_roi_bot);
        ui->spinBox_roi_top->setValue(top);
        ui->spinBox_roi_bot->setValue(bottom);
    }
    onROIChanged();
    ui->statusbar->showMessage(QStringLiteral("ROI updated"), STATUS_TIMEOUT_MS);
}

void StrataView::onROIChanged() {
    if (m_scan.oct_data) onTabChanged(true, true);
}
