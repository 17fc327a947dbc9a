// Data sources besides the Load Data action: the path fields with their
// open-file dialogs and partner completion, and the workspace boxes.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/data_sources.h"
#include "loading/partner_files.h"
#include "qorvex/core/errors.h"
#include "qorvex/sdk/app_context.h"
#include "qorvex/widgets/prompter.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

// Brings in data from the path fields and the workspace boxes. A file dialog fills a path field,
// and a valid OCT path in turn fills the fields of its partner files. A choice in a workspace box
// is fetched, turned into a new scan state and installed, after which the view is refreshed. A
// source that is refused leaves the installed scan untouched and is named in the status bar.
void StrataView::on_openFileDialog(const QString& fileType) {
    auto& u = *ui;
    struct Row {
        const char* type;
        const char* caption;
        const QString* filter;
        QLineEdit* field;
    };
    const Row rows[] = {{"OCT", "Open OCT File", &oct_file_filters, u.lineEdit_OCTFilename},
                        {"OCTA", "Open OCTA File", &octa_file_filters, u.lineEdit_OCTAFilename},
                        {"Seg", "Open Segmentation File", &seg_file_filters, u.lineEdit_SegFilename}};
    for (const Row& row : rows) {
        if (fileType != QLatin1String(row.type)) continue;
        const qorvex::FileChoice choice =
            qorvex::prompter().getOpenFileName(this, QString::fromLatin1(row.caption), _dialog_dir(), *row.filter);
        // A cancelled dialog returns an empty path, and the field keeps its text.
        if (!choice.path.isEmpty()) row.field->setText(choice.path);
        return;
    }
}

void StrataView::_on_OCTFile_changed() {
    auto& u = *ui;
    const QString path = withoutQuotes(u.lineEdit_OCTFilename->text());
    {
        // setText emits textChanged; blocking it keeps the removal of quotes from looking like
        // another edit of the field.
        const QSignalBlocker blocker(u.lineEdit_OCTFilename);
        u.lineEdit_OCTFilename->setText(path);
    }
    // The partner fields are left alone here, so they may still hold the files of the previous
    // path.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        u.statusbar->showMessage(QStringLiteral("File not found"), STATUS_TIMEOUT_MS);
        return;
    }
    const PartnerFiles partners = completePartnerFiles(path, data_extension_pairs, seg_file_extensions);
    u.lineEdit_OCTAFilename->setText(partners.octa);
    u.lineEdit_SegFilename->setText(partners.seg);
}

// ---- workspace boxes -------------------------------------------------------

void StrataView::installWorkspaceVolume(QComboBox* box, bool octa) {
    std::optional<ArrayPtr> volume = ArrayPtr{};  // item 0 unloads the volume (with its raw form and range)
    if (box->currentIndex() != 0) {
        QString why;
        const ArrayPtr v = workspaceVolume(workspaceSource().data, box->currentText(), &why);
        if (!v) {
            ui->statusbar->showMessage(QStringLiteral("Not loaded: %1").arg(why), STATUS_TIMEOUT_MS);
            return;
        }
        volume = v;
    }
    VolumeInstall install;
    (octa ? install.octa : install.oct) = volume;
    // withVolumes builds the new state first and may refuse by throwing, so m_scan is replaced as
    // a whole or not at all.
    try {
        installScan(m_scan.withVolumes(install));
    } catch (const qorvex::HostError& e) {
        ui->statusbar->showMessage(QStringLiteral("Not loaded: %1").arg(e.message()), STATUS_TIMEOUT_MS);
        return;
    }
    showScanView();
    showLimitsOfOctaAlone();
    finishViewChange();
}

void StrataView::_on_OCTData_changed() { installWorkspaceVolume(ui->comboBox_OCT, false); }

void StrataView::_on_OCTAData_changed() { installWorkspaceVolume(ui->comboBox_OCTA, true); }

void StrataView::_on_SegData_changed() {
    auto& u = *ui;
    if (u.comboBox_Seg->currentIndex() == 0) {
        // With a volume loaded the store's set of the current view stays
        // active; without one a zero set of 1 x 1 x 1 becomes active.
        if (m_scan.hasVolume()) return;
        // Works on a copy, so the volumes and the other fields carry over and the change takes
        // effect through installScan. The zero set is newly created, so setting its volume_size
        // does not alter a set used elsewhere.
        ScanState next = m_scan;
        next.gCurve_data = qorvex::create_zero_curve(1, 1, 1);
        next.gCurve_data->volume_size = qorvex::VolumeSize{1, 1, 1};
        installScan(std::move(next));
        finishViewChange();
        return;
    }
    QString why;
    const qorvex::CurveSetPtr set = workspaceCurveSet(workspaceSource().data, u.comboBox_Seg->currentText(), &why);
    if (!set) {
        u.statusbar->showMessage(QStringLiteral("Not loaded: %1").arg(why), STATUS_TIMEOUT_MS);
        return;
    }
    try {
        installScan(m_scan.withCurveSet(set));
    } catch (const qorvex::HostError& e) {
        u.statusbar->showMessage(QStringLiteral("Not loaded: %1").arg(e.message()), STATUS_TIMEOUT_MS);
        return;
    }
    showScanView();
    // With no volume to give the number of frames, the first dimension of the set does: a
    // volume_size of 40 x 5 x 300 shows "40" and limits the frame box to 40. With a volume loaded,
    // or a set without a size, both widgets stay as they are.
    if (!m_scan.hasVolume() && set->volume_size) {
        const int frames = static_cast<int>((*set->volume_size)[0]);
        u.lineEdit_totalFrame->setText(QString::number(frames));
        u.spinBox_frameIdx->setMaximum(frames);
    }
    finishViewChange();
}
