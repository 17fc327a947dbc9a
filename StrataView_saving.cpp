// Saving the active curve set (qvd, MAT) or all loaded data (image bundle),
// and the memory of the last used folder.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/last_folder.h"
#include "qorvex/widgets/prompter.h"
#include "qorvex/workers/job_runner.h"

#include <QFileInfo>
#include <QPointer>
#include <QStatusBar>

// Writes the loaded data to a file the user picks and remembers the folder for the next dialog.
// on_saveData settles the path, then the suffix decides: curve files are written at once on the
// calling thread, while image bundles go through saveBundle, which collects the data first and
// leaves the writing to a background job. Both routes report failures in the status bar and call
// _remember_dir after a successful write.
QString StrataView::_dialog_dir() const { return qorvex::last_folder(APP_ID, last_opened_dir); }

// An empty result from remember_file leaves last_opened_dir as it was, so the next dialog still
// starts from the previous folder.
void StrataView::_remember_dir(const QString& path) {
    const QString folder = qorvex::remember_file(APP_ID, path);
    if (!folder.isEmpty()) last_opened_dir = folder;
}

qorvex::BundlePtr StrataView::_data_bundle() const {
    std::vector<std::optional<qorvex::BundleField>> fields;
    const ScanState& s = m_scan;
    // The raw volume takes precedence: with both oct_data_raw and oct_data present, the bundle
    // gets oct_data_raw. The OCTA volume follows the same rule.
    if (const ArrayPtr& oct = s.oct_data_raw ? s.oct_data_raw : s.oct_data)
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_OCT, QStringLiteral("data"), oct));
    if (const ArrayPtr& octa = s.octa_data_raw ? s.octa_data_raw : s.octa_data)
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_OCTA, QStringLiteral("data"), octa));
    // A set without curves adds no field. If it is all there is, on_saveData lets it pass because
    // the pointer is set, and the exception below stops the save.
    if (s.gCurve_data && !s.gCurve_data->curves.empty())
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_CURVE, QStringLiteral("curve"), s.gCurve_data->toValue()));
    if (fields.empty()) throw qorvex::HostError(QStringLiteral("no data to save"));
    return qorvex::make_bundle(fields, APP_ID, QStringLiteral("OCT"));
}

// The OCT field is tried before the OCTA field. A path ending in "scan.tar.gz" gives
// "scan.tar_seg", because splitext cuts off just the last extension.
QString StrataView::defaultSaveName() const {
    for (const QLineEdit* field : {ui->lineEdit_OCTFilename, ui->lineEdit_OCTAFilename})
        if (!field->text().isEmpty()) return qorvex::splitext(qorvex::pyBasename(field->text())).first + "_seg";
    return QStringLiteral("segmentation_data");
}

QString StrataView::withSaveSuffix(const QString& path, const QString& selectedFilter) {
    // A known suffix typed by the user beats the selected filter: "a.mat" stays "a.mat" under a
    // qvd filter. The comparison is case-sensitive, so "a.QVD" under the MAT filter becomes
    // "a.QVD.mat".
    for (const QString& ext : QVDIMAGE_EXTENSIONS + QStringList{".qvd", ".mat"})
        if (path.endsWith(ext)) return path;
    if (selectedFilter.startsWith(QLatin1String("MAT Files"))) return path + ".mat";
    if (selectedFilter.startsWith(QLatin1String("QvdImage"))) return path + QVDIMAGE_EXTENSIONS.front();
    return path + ".qvd";
}

void StrataView::on_saveData() {
    auto* status = ui->statusbar;
    // Taken before the dialogs open, so the qvd and MAT writers get the set that was active at
    // this point. saveBundle reads m_scan after the dialogs instead.
    const qorvex::CurveSetPtr curves = m_scan.gCurve_data;
    if (!m_scan.oct_data && !m_scan.octa_data && !curves) {
        status->showMessage(QStringLiteral("No data to save"), STATUS_TIMEOUT_MS);
        return;
    }
    const auto choice = qorvex::prompter().getSaveFileName(this, QStringLiteral("Save Data"),
                                                           qorvex::pyJoin(_dialog_dir(), defaultSaveName()),
                                                           SAVE_FILE_FILTER);
    if (choice.path.isEmpty()) return;
    const QString path = withSaveSuffix(choice.path, choice.filter);
    const QString folder = qorvex::pyDirname(path);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        status->showMessage(QStringLiteral("Invalid file path"), STATUS_TIMEOUT_MS);
        return;
    }
    const QString name = qorvex::pyBasename(path);
    // The dialog confirmed overwriting the name it returned, not the one with
    // the appended suffix.
    if (path != choice.path && QFileInfo::exists(path) &&
        qorvex::prompter().question(this, QStringLiteral("Save Data"),
                                    QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    status->showMessage(QStringLiteral("Saving %1\u2026").arg(name));
    // Paints the message right now: the curve writers below block the event loop, and an ordinary
    // update would show up after they finish.
    status->repaint();
    if (std::any_of(QVDIMAGE_EXTENSIONS.begin(), QVDIMAGE_EXTENSIONS.end(),
                    [&](const QString& ext) { return path.endsWith(ext); })) {
        saveBundle(path);
        return;
    }
    const bool saved =
        qorvex::Guard(lcStrataView, "on_saveData")
            .message(QStringLiteral("Failed to save data: %1"))
            .report([status](const QString& what) {
                status->showMessage(QStringLiteral("Failed to save data: %1").arg(what), STATUS_TIMEOUT_MS);
            })
            .run([&] {
                // Reached when volumes are loaded without curves and the user chose a curve
                // format. The exception becomes the failure message of the guard around it.
                if (!curves) throw qorvex::HostError(QStringLiteral("no curve set to save"));
                // withSaveSuffix guarantees a known suffix and the bundle formats have returned
                // above, so the else branch means ".mat".
                if (path.endsWith(QLatin1String(".qvd")))
                    qorvex::FileIO::write_curve_qvd_file(path, curves, QStringLiteral("gzip"));
                else
                    qorvex::FileIO::write_mat_file(path,
                                                   qorvex::ValueDict{{QStringLiteral("curve"), curves->toValue()}});
            });
    if (!saved) return;
    _remember_dir(path);
    status->showMessage(QStringLiteral("Saved %1").arg(name), STATUS_TIMEOUT_MS);
}

// One guard serves both stages: it runs the collecting of the data here, and a copy of it in the
// failure callback reports what goes wrong in the job.
void StrataView::saveBundle(const QString& path) {
    const qorvex::Guard guard = qorvex::Guard(lcStrataView, "saving an image bundle")
                                    .message(QStringLiteral("Failed to save segmentation data: %1"))
                                    .report([status = QPointer<QStatusBar>(ui->statusbar)](const QString& what) {
                                        if (status)
                                            status->showMessage(QStringLiteral("Failed to save data: %1").arg(what),
                                                                STATUS_TIMEOUT_MS);
                                    });
    qorvex::BundlePtr bundle;
    // Collected before the job starts, because _data_bundle reads m_scan, which the window may
    // replace while the file is being written.
    if (!guard.run([&] { bundle = _data_bundle(); })) return;
    // The bundle holds the (immutable) arrays of this moment: the file is
    // written in the background while the window goes on.
    _save_job = qorvex::workers::runJob(
        this, [bundle, path](const qorvex::workers::JobControl&) { qorvex::save_extension_data(bundle, path, APP_ID); },
        [this, path] {
            // Runs on success, so a failed write does not change the remembered folder.
            _remember_dir(path);
            ui->statusbar->showMessage(QStringLiteral("Saved %1").arg(qorvex::pyBasename(path)), STATUS_TIMEOUT_MS);
        },
        [guard](const qorvex::workers::JobFailure& failure) { guard.fail(failure.message); });
}
