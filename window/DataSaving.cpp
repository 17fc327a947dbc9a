// Saving the active curve set (qvd, MAT) or all loaded data (image bundle).

#include "window/DataSaving.h"

#include "StatusTimeouts.h"
#include "window/FileKinds.h"
#include "StrataViewLog.h"
#include "window/FolderMemory.h"
#include "window/ScanStore.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/guard.h"
#include "qorvex/core/pytext.h"
#include "qorvex/qvdimage/ext_results.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/widgets/prompter.h"
#include "qorvex/workers/job_runner.h"

#include <QFileInfo>
#include <QStatusBar>

using qorvex::ArrayPtr;

namespace {

// Why a file cannot be saved into `folder`, said on the status bar; empty
// when it can be tried.
QString folderProblem(const QString& folder) {
    // An empty folder part gets its own text, because the two messages below would have no folder
    // name to show.
    if (folder.isEmpty()) return QStringLiteral("Invalid file path");
    const QFileInfo info(folder);
    // This checks only that the folder exists and is a folder. A folder that cannot be written to
    // passes here, and the failure is reported by the write itself.
    if (info.isDir()) return {};
    return info.exists() ? QStringLiteral("Invalid file path: '%1' is not a folder").arg(folder)
                         : QStringLiteral("Invalid file path: the folder '%1' does not exist").arg(folder);
}

}  // namespace

// The window is the QObject parent, so it deletes this object. The store and the folder memory are
// held by reference and must outlive it.
DataSaving::DataSaving(const ScanStore& store, FolderMemory& folders, std::function<QStringList()> volumePaths,
                       QStatusBar* status, QWidget* window)
    : QObject(window), m_store(store), m_folders(folders), m_volumePaths(std::move(volumePaths)), m_status(status),
      m_window(window) {}

// m_saveJob is a QPointer, so it turns null by itself once the job object is deleted; nothing here
// has to clear it.
qorvex::workers::Job* DataSaving::saveJob() const { return m_saveJob; }

qorvex::BundlePtr DataSaving::_data_bundle() const {
    std::vector<std::optional<qorvex::BundleField>> fields;
    const ScanState& s = m_store.scan();
    // The raw array is preferred, and oct_data is used when there is no raw one. The OCTA volume
    // follows the same rule.
    if (const ArrayPtr& oct = s.oct_data_raw ? s.oct_data_raw : s.oct_data)
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_OCT, QStringLiteral("data"), oct));
    if (const ArrayPtr& octa = s.octa_data_raw ? s.octa_data_raw : s.octa_data)
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_OCTA, QStringLiteral("data"), octa));
    // A curve set without curves counts as no data and adds no field.
    if (s.gCurve_data && !s.gCurve_data->curves.empty())
        fields.emplace_back(qorvex::BundleField(qorvex::FIELD_CURVE, QStringLiteral("curve"), s.gCurve_data->toValue()));
    // on_saveData does not rule this case out: it lets an empty curve set through when no volume
    // is loaded. saveBundle's guard turns the throw into a status message.
    if (fields.empty()) throw qorvex::HostError(QStringLiteral("no data to save"));
    return qorvex::make_bundle(fields, APP_ID, QStringLiteral("OCT"));
}

// The first non-empty volume path names the file: with "/data/scan1.foct" the dialog proposes
// "scan1_seg". Without any path a fixed name is used.
QString DataSaving::defaultSaveName() const {
    for (const QString& path : m_volumePaths())
        if (!path.isEmpty()) return qorvex::splitext(qorvex::pyBasename(path)).first + "_seg";
    return QStringLiteral("segmentation_data");
}

// Afterwards the path ends in one of the known extensions, and on_saveData picks the writer by
// that ending. A known ending typed by the user wins over the filter: "scan.mat" stays as it is,
// while "scan" under the MAT filter becomes "scan.mat". The comparison is case-sensitive.
QString DataSaving::withSaveSuffix(const QString& path, const QString& selectedFilter) {
    for (const QString& ext : QVDIMAGE_EXTENSIONS + QStringList{".qvd", ".mat"})
        if (path.endsWith(ext)) return path;
    if (selectedFilter.startsWith(QLatin1String("MAT Files"))) return path + ".mat";
    if (selectedFilter.startsWith(QLatin1String("QvdImage"))) return path + QVDIMAGE_EXTENSIONS.front();
    // An empty or unknown filter also ends here, so qvd is the default type.
    return path + ".qvd";
}

void DataSaving::on_saveData() {
    QStatusBar* status = m_status;
    // Taken before the dialog opens, so a qvd or MAT file gets the curve set that was active when
    // saving was requested. A bundle is built from the store after the dialog instead.
    const qorvex::CurveSetPtr curves = m_store.scan().gCurve_data;
    if (!m_store.scan().oct_data && !m_store.scan().octa_data && !curves) {
        status->showMessage(QStringLiteral("No data to save"), STATUS_TIMEOUT_MS);
        return;
    }
    const auto choice = qorvex::prompter().getSaveFileName(m_window, QStringLiteral("Save Data"),
                                                           qorvex::pyJoin(m_folders._dialog_dir(), defaultSaveName()),
                                                           SAVE_FILE_FILTER);
    if (choice.path.isEmpty()) return;
    const QString path = withSaveSuffix(choice.path, choice.filter);
    const QString folder = qorvex::pyDirname(path);
    if (const QString problem = folderProblem(folder); !problem.isEmpty()) {
        status->showMessage(problem, STATUS_TIMEOUT_MS);
        return;
    }
    const QString name = qorvex::pyBasename(path);
    // The dialog confirmed overwriting the name it returned, not the one with
    // the appended suffix.
    if (path != choice.path && QFileInfo::exists(path) &&
        qorvex::prompter().question(m_window, QStringLiteral("Save Data"),
                                    QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    status->showMessage(QStringLiteral("Saving %1\u2026").arg(name));
    // Painted at once, since showMessage only schedules a repaint and the qvd and MAT writers
    // below block this thread.
    status->repaint();
    // A bundle is written in the background, so saveBundle reports the outcome and remembers the
    // folder itself. The code after this branch serves the synchronous writers.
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
                // Reached when volumes are loaded without a curve set and a qvd or MAT name was
                // chosen. Throwing inside the guard sends the text through the same report as a
                // failed write.
                if (!curves) throw qorvex::HostError(QStringLiteral("no curve set to save"));
                // Bundle endings have returned above, so a path that is not ".qvd" is a ".mat"
                // here.
                if (path.endsWith(QLatin1String(".qvd")))
                    qorvex::FileIO::write_curve_qvd_file(path, curves, QStringLiteral("gzip"));
                else
                    qorvex::FileIO::write_mat_file(path,
                                                   qorvex::ValueDict{{QStringLiteral("curve"), curves->toValue()}});
            });
    // The folder is remembered only after a successful write; a failure has already been reported
    // by the guard.
    if (!saved) return;
    m_folders._remember_dir(path);
    status->showMessage(QStringLiteral("Saved %1").arg(name), STATUS_TIMEOUT_MS);
}

void DataSaving::saveBundle(const QString& path) {
    // The guard is copied into the job's failure handler and so outlives this call, which is why
    // it holds the status bar through a QPointer and tests it before use.
    const qorvex::Guard guard = qorvex::Guard(lcStrataView, "saving an image bundle")
                                    .message(QStringLiteral("Failed to save segmentation data: %1"))
                                    .report([status = QPointer<QStatusBar>(m_status)](const QString& what) {
                                        if (status)
                                            status->showMessage(QStringLiteral("Failed to save data: %1").arg(what),
                                                                STATUS_TIMEOUT_MS);
                                    });
    qorvex::BundlePtr bundle;
    // The bundle is built on this thread, before the job starts. "no data to save" is therefore
    // reported at once, and the job works on its own copies of the bundle pointer and the path
    // without touching the store.
    if (!guard.run([&] { bundle = _data_bundle(); })) return;
    // The bundle holds the (immutable) arrays of this moment: the file is
    // written in the background while the window goes on.
    m_saveJob = qorvex::workers::runJob(
        this, [bundle, path](const qorvex::workers::JobControl&) { qorvex::save_extension_data(bundle, path, APP_ID); },
        [this, path] {
            m_folders._remember_dir(path);
            m_status->showMessage(QStringLiteral("Saved %1").arg(qorvex::pyBasename(path)), STATUS_TIMEOUT_MS);
        },
        [guard](const qorvex::workers::JobFailure& failure) { guard.fail(failure.message); });
}
