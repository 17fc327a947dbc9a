// Drag and drop: the window's drop handlers, the path-field and Load Data
// button drop targets, the typing of dropped files and their background
// loads.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/drop_routing.h"
#include "loading/dropped_payload.h"
#include "loading/load_jobs.h"
#include "loading/volume_readers.h"
#include "qorvex/core/pytext.h"
#include "qorvex/widgets/prompter.h"
#include "qorvex/workers/job_runner.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStatusBar>

using namespace strataview::loading;

namespace {

// Both the text shown and the mark of a busy refusal: notLoadedText and noteDropNotLoaded compare
// reasons with it, so a refusal must pass this exact string to be grouped.
const QString kRefusedBusy = QStringLiteral("a volume load is already in progress");
const QString kFieldHighlight = QStringLiteral("background-color: rgba(150,200,150,200);");

// "a.tif, b.tif (<busy>); c.tif (<reason>)": the files refused because a
// load runs first, then each other file with its reason.
QString notLoadedText(const std::vector<std::pair<QString, QString>>& notLoaded) {
    QStringList busy;
    QStringList other;
    // For a.tif busy, c.tif unreadable and b.tif busy, the busy names are joined under one reason
    // and come first, while c.tif keeps its own reason in brackets.
    for (const auto& [name, reason] : notLoaded) {
        if (reason == kRefusedBusy) busy << name;
        else other << QStringLiteral("%1 (%2)").arg(name, reason);
    }
    QStringList parts;
    if (!busy.isEmpty()) parts << QStringLiteral("%1 (%2)").arg(busy.join(QStringLiteral(", ")), kRefusedBusy);
    parts << other;
    return parts.join(QStringLiteral("; "));
}

bool isBundlePath(const QString& path) {
    const QString lower = path.toLower();
    for (const QString& ext : QVDIMAGE_EXTENSIONS)
        if (lower.endsWith(ext)) return true;
    return false;
}

// Tells whether a load started (a new background load, or data installed
// at once) since it was made.
class LoadProbe {
public:
    // Records the worker and the scan generation as they are now, so the probe has to be made
    // before the load call it is to judge.
    explicit LoadProbe(const StrataView* window)
        : m_window(window), m_worker(window->_volume_load_worker.data()), m_generation(window->scan().generation) {}
    bool started() const {
        const auto* worker = m_window->_volume_load_worker.data();
        // A load that was already running leaves the same worker pointer and so does not count. A
        // null worker does not count either; then only a changed generation shows that data was
        // installed.
        return (worker && worker != m_worker) || m_window->scan().generation != m_generation;
    }

private:
    const StrataView* m_window;
    const QObject* m_worker;
    quint64 m_generation;
};

// Sets the text without emitting textChanged, so nothing connected to the field reacts to a path
// that is only being shown or put back.
void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

}  // namespace

// ---- paths and typing --------------------------------------------------------

QStringList StrataView::_urls_to_local_paths(const QMimeData* mime_data) { return urlsToLocalPaths(mime_data); }

QString StrataView::_extract_dropped_path(const QMimeData* mime_data) { return extractDroppedPath(mime_data); }

std::optional<QString> StrataView::_categorize_dropped_file(const QString& file_path) const {
    return categorizeDroppedFile(file_path, oct_file_extensions, octa_file_extensions, seg_file_extensions);
}

std::optional<QString> StrataView::_generic_file_data_type(const QString& file_path) {
    return genericFileDataType(file_path);
}

bool StrataView::_is_volume_capable_file(const QString& file_path) { return isVolumeCapableFile(file_path); }

// Settles the type from the configured endings first and the generic rules second, then decides
// whether the user must confirm it. An empty result means the user cancelled the prompt.
std::optional<QString> StrataView::_resolve_dropped_file_type(const QString& file_path) {
    std::optional<QString> t = _categorize_dropped_file(file_path);
    if (!t) t = _generic_file_data_type(file_path);
    const bool volumeCapable = _is_volume_capable_file(file_path);
    const QString name = QFileInfo(file_path).fileName();
    // A segmentation file that cannot hold a volume has only one possible meaning, so it is never
    // asked about, even with OCT data loaded.
    if (t == QLatin1String("seg") && !volumeCapable) return t;
    // With OCT data loaded, a volume could replace it, join it as OCTA or serve as labels, so the
    // user is asked and the detected type is only the preselected answer.
    if (m_scan.oct_data && volumeCapable) return _prompt_volume_load_type(name, t.value_or(QStringLiteral("oct")));
    if (!t)
        return _prompt_volume_load_type(name, QStringLiteral("oct"),
                                        QStringLiteral("Could not determine the data type from the file name."));
    return t;
}

std::optional<QString> StrataView::_prompt_volume_load_type(const QString& source_name, const QString& suggested,
                                                            const QString& reason) {
    QString first = reason;
    if (first.isEmpty())
        first = m_scan.oct_data ? QStringLiteral("OCT data is already loaded.")
                                : QStringLiteral("Select how to load this volume.");
    const QString text = first + QStringLiteral("\n\nLoad '") + source_name + QStringLiteral("' as:");
    const QStringList types{QStringLiteral("oct"), QStringLiteral("octa"), QStringLiteral("seg")};
    // indexOf gives -1 for a suggestion outside the list, which max raises to 0, making OCT the
    // default button.
    const int defaultIndex = std::max<int>(0, static_cast<int>(types.indexOf(suggested)));
    const int answer = qorvex::prompter().choose(
        this, QStringLiteral("Select Data Type"), text,
        {QStringLiteral("OCT"), QStringLiteral("OCTA"), QStringLiteral("Seg"), QStringLiteral("Cancel")}, defaultIndex);
    // The buttons follow the order of types with Cancel added at index 3, equal to types.size().
    // Cancel and a negative answer therefore both give no type; keep the two lists in step when
    // adding a choice.
    if (answer < 0 || answer >= types.size()) return std::nullopt;
    return types[answer];
}

// ---- not loaded, refused -------------------------------------------------------

void StrataView::noteDropNotLoaded(const QString& path, const QString& reason) {
    qCWarning(lcStrataView, "Dropped file %s not loaded: %s", qUtf8Printable(path), qUtf8Printable(reason));
    // While dropPaths runs, the list exists and reasons are collected for one message at its end,
    // because it clears the status bar after the loads. Outside it the reason is shown at once.
    if (m_dropNotLoaded) {
        m_dropNotLoaded->emplace_back(QFileInfo(path).fileName(), reason);
        return;
    }
    if (reason == kRefusedBusy) {
        ui->statusbar->showMessage(QStringLiteral("A volume load is already in progress"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    ui->statusbar->showMessage(
        QStringLiteral("'%1' not loaded: %2").arg(QFileInfo(path).fileName(), reason), STATUS_TIMEOUT_MS);
}

// Returns true when a load is running, having already noted the refusal, so a caller has only to
// return.
bool StrataView::dropLoadRefused(const QString& path) {
    if (!_volume_load_worker) return false;
    noteDropNotLoaded(path, kRefusedBusy);
    return true;
}

// ---- loading one dropped file ----------------------------------------------------

StrataView::PathTexts StrataView::pathTexts() const {
    return {ui->lineEdit_OCTFilename->text(), ui->lineEdit_OCTAFilename->text(), ui->lineEdit_SegFilename->text()};
}

// Puts back the three path fields as startDropJob recorded them in the context, with signals
// blocked.
void StrataView::restorePathTexts(const LoadContext& ctx) {
    setTextBlocked(ui->lineEdit_OCTFilename, ctx.prev_oct_path);
    setTextBlocked(ui->lineEdit_OCTAFilename, ctx.prev_octa_path);
    setTextBlocked(ui->lineEdit_SegFilename, ctx.prev_seg_path);
}

bool StrataView::startDropJob(LoadJob job, const QString& file_path, const QString& file_type, bool reset) {
    LoadContext ctx;
    ctx.mode = QStringLiteral("drop");
    ctx.file_path = file_path;
    ctx.file_type = file_type;
    ctx.reset = reset;
    // Takes the snapshot left by _load_file_as_type and empties it, so it serves one job only.
    // That function has already written the new path into its field, so reading the fields here
    // would record the new path as the previous one. Without a snapshot the fields are still
    // untouched and are read directly.
    const PathTexts before = std::exchange(m_pathsBeforeDrop, std::nullopt).value_or(pathTexts());
    ctx.prev_oct_path = before.oct;
    ctx.prev_octa_path = before.octa;
    ctx.prev_seg_path = before.seg;
    std::vector<LoadJob> jobs;
    jobs.push_back(std::move(job));
    // Callers have checked for a running load before, but the start itself can still be refused,
    // and that is noted with the same reason.
    if (_start_volume_load(std::move(jobs), ctx)) return true;
    noteDropNotLoaded(file_path, kRefusedBusy);
    return false;
}

// Starts a background load of one file whose type is already settled. The path fields are not
// written here; only an OCT file asks for a reset, which travels in the context.
bool StrataView::load_droped_file(const QString& file_path, const QString& file_type) {
    LoadKind kind;
    if (file_type == QLatin1String("oct")) kind = LoadKind::Oct;
    else if (file_type == QLatin1String("octa")) kind = LoadKind::Octa;
    else if (file_type == QLatin1String("seg")) kind = LoadKind::Seg;
    else {
        ui->statusbar->showMessage(QStringLiteral("Invalid file type"), STATUS_TIMEOUT_MS);
        return false;
    }
    // Refused before anything changes: a refused drop loses nothing.
    if (dropLoadRefused(file_path)) return false;
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return false;
    }
    // Nothing is reset here: a file that cannot be read leaves the window as it is.
    return startDropJob(loadJobFor(kind, file_path), file_path, file_type, kind == LoadKind::Oct);
}

// Loads a group from inside the file. There is no read check as in the overload above, and a reset
// is asked for only when the group names OCT data.
bool StrataView::load_droped_file(const QString& file_path, const GroupData& group_data) {
    if (dropLoadRefused(file_path)) return false;
    LoadJob job;
    job.kind = LoadKind::Group;
    job.path = file_path;
    job.group = group_data;
    const bool reset = static_cast<bool>(group_data.oct);
    return startDropJob(std::move(job), file_path, QStringLiteral("group"), reset);
}

// Shows the path in the field for the type and starts the load. A label volume is the exception:
// it is loaded here before the call returns, so a caller can see data installed at once as well as
// a job started.
void StrataView::_load_file_as_type(const QString& file_path, const QString& data_type) {
    auto& u = *ui;
    if (data_type == QLatin1String("oct") || data_type == QLatin1String("octa")) {
        const bool oct = data_type == QLatin1String("oct");
        // Must be read before setText below, or the fields could not be put back to what they
        // showed before the drop.
        const PathTexts before = pathTexts();
        // The path is shown even when the load is refused; the workspace box
        // changes when the volume is installed.
        (oct ? u.lineEdit_OCTFilename : u.lineEdit_OCTAFilename)->setText(file_path);
        if (dropLoadRefused(file_path)) return;
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
            noteDropNotLoaded(file_path, problem);
            return;
        }
        // Hands the old texts to startDropJob. The reset after the call drops them if
        // load_droped_file returned before using them, so they cannot leak into a later job.
        m_pathsBeforeDrop = before;
        load_droped_file(file_path, data_type);
        m_pathsBeforeDrop.reset();
        return;
    }
    if (data_type == QLatin1String("seg")) {
        // A segmentation given as a volume takes this path without asking whether a background
        // load is running. If neither reader yields a volume, control falls through to the
        // ordinary background segmentation load below.
        if (_is_volume_capable_file(file_path)) {
            if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
                noteDropNotLoaded(file_path, problem);
                return;
            }
            // A label volume: read and converted at once, on this thread.
            ArrayPtr volume = loadOCTFile(file_path);
            // The OCTA reader is tried only when the OCT reader returns no volume.
            if (!volume) volume = loadOCTAFile(file_path);
            if (volume) {
                volume = sanitizeFloatVolume(volume);
                setTextBlocked(u.lineEdit_SegFilename, file_path);
                _load_strata_from_array(qorvex::Value(volume), QFileInfo(file_path).fileName(), file_path);
                return;
            }
        }
        const PathTexts before = pathTexts();
        u.lineEdit_SegFilename->setText(file_path);
        if (dropLoadRefused(file_path)) return;
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
            noteDropNotLoaded(file_path, problem);
            return;
        }
        m_pathsBeforeDrop = before;
        load_droped_file(file_path, QStringLiteral("seg"));
        m_pathsBeforeDrop.reset();
        return;
    }
    u.statusbar->showMessage(QStringLiteral("Unknown data type: ") + data_type, STATUS_TIMEOUT_MS);
}

void StrataView::load_dropped_volume_files(const QStringList& volume_files, const QString& data_type) {
    if (volume_files.isEmpty()) return;
    // Exceptions end here and not in dropEvent, so a failing OCT file does not keep dropPaths from
    // trying the OCTA and segmentation lists.
    try {
        // An unknown type is loaded as OCT. The key is lower-cased for the comparison, while
        // messages keep the caller's spelling, such as "OCTA".
        QString key = data_type.toLower();
        if (key != QLatin1String("oct") && key != QLatin1String("octa") && key != QLatin1String("seg"))
            key = QStringLiteral("oct");
        const LoadProbe probe(this);
        _load_file_as_type(volume_files.first(), key);
        // No success is claimed for a load that did not start.
        if (!probe.started()) return;
        // Only the first file is loaded. With three OCT files the message reads "Loaded 1 of 3 OCT
        // file(s). Additional files ignored."
        if (volume_files.size() > 1)
            ui->statusbar->showMessage(QStringLiteral("Loaded 1 of %1 %2 file(s). Additional files ignored.")
                                           .arg(volume_files.size())
                                           .arg(data_type),
                                       STATUS_TIMEOUT_MS);
        else
            ui->statusbar->showMessage(QStringLiteral("Loaded %1 file via drag-drop").arg(data_type),
                                       STATUS_CONFIRM_TIMEOUT_MS);
        qCInfo(lcStrataView, "Loaded %lld %s file(s) via drag-drop", static_cast<long long>(volume_files.size()),
               qUtf8Printable(data_type));
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Error loading dropped %s files: %s", qUtf8Printable(data_type), e.what());
        qorvex::prompter().critical(this, QStringLiteral("Error"),
                                    QStringLiteral("Failed to load %1 files:\n%2").arg(data_type, QString::fromUtf8(e.what())));
    }
}

void StrataView::load_dropped_seg_files(const QStringList& seg_files) {
    if (seg_files.isEmpty()) return;
    try {
        // Made before the load, so that a refused or unreadable file ends without a success
        // message.
        const LoadProbe probe(this);
        _load_file_as_type(seg_files.first(), QStringLiteral("seg"));
        if (!probe.started()) return;
        if (seg_files.size() > 1)
            ui->statusbar->showMessage(
                QStringLiteral("Loaded 1 of %1 segmentation file(s). Additional files ignored.").arg(seg_files.size()),
                STATUS_TIMEOUT_MS);
        else
            ui->statusbar->showMessage(QStringLiteral("Loaded segmentation file via drag-drop"), STATUS_CONFIRM_TIMEOUT_MS);
        qCInfo(lcStrataView, "Loaded %lld segmentation file(s) via drag-drop", static_cast<long long>(seg_files.size()));
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Error loading dropped segmentation files: %s", e.what());
        qorvex::prompter().critical(this, QStringLiteral("Error"),
                                    QStringLiteral("Failed to load segmentation files:\n%1").arg(QString::fromUtf8(e.what())));
    }
}

QStringList StrataView::_scan_directory_for_files(const QString& directory) {
    // The fixed endings are added to the configured ones, so a folder's .dcm, .json and .tif files
    // are found even when settings.ini does not list them. They are typed later, one by one, by
    // routeDroppedFile.
    const QStringList suffixes = oct_file_extensions + octa_file_extensions + seg_file_extensions +
                                 QStringList{".dcm", ".json", ".tif", ".tiff"};
    const FolderScan scan = scanDirectoryForFiles(directory, suffixes);
    // Reaching the scan limit is noted under the folder's name, and the files found up to then are
    // still returned and loaded.
    if (scan.truncated) noteDropNotLoaded(directory, scan.limitText);
    return scan.files;
}

void StrataView::loadDataFromFolder(const QString& folderPath) {
    qCInfo(lcStrataView, "Loading Data from Folder %s", qUtf8Printable(folderPath));
}

// Queues a job with its own payload loader and its own mode, "qvd_mat_drop". It does not go
// through startDropJob, so no previous path texts are recorded.
void StrataView::_load_dropped_qvd_mat_file(const QString& file_path) {
    if (dropLoadRefused(file_path)) return;
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return;
    }
    LoadJob job;
    job.kind = LoadKind::QvdMatDrop;
    job.path = file_path;
    // The variable names are copied into the lambda and the window is not captured, so the loader
    // needs nothing from the window when the job runs.
    job.payloadLoader = [names = _MAT_DROP_VARIABLES](const QString& path, const qorvex::ProgressCallback& progress) {
        return qorvex::Value(readDroppedQvdMatPayload(path, names, progress));
    };
    LoadContext ctx;
    ctx.mode = QStringLiteral("qvd_mat_drop");
    ctx.file_path = file_path;
    ctx.ext = lowerExtension(file_path);
    std::vector<LoadJob> jobs;
    jobs.push_back(std::move(job));
    if (!_start_volume_load(std::move(jobs), ctx)) noteDropNotLoaded(file_path, kRefusedBusy);
}

// ---- the window --------------------------------------------------------------------

void StrataView::dragEnterEvent(QDragEnterEvent* event) {
    // Set while a drag this window accepts is over it; dragLeaveEvent and dropEvent do nothing
    // without it. A drag with neither URLs nor "ws." text clears it again below.
    _drag_active = true;
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls()) {
        event->acceptProposedAction();
        // Shown without a timeout, so the hint stays until the leave or drop handling clears or
        // replaces it.
        ui->statusbar->showMessage(QStringLiteral("Drop files here to load them"));
    } else if (mime->hasText() && mime->text().startsWith(QLatin1String("ws."))) {
        event->acceptProposedAction();
        ui->statusbar->showMessage(QStringLiteral("Drop variable here to load it"));
    } else {
        event->ignore();
        _drag_active = false;
    }
}

void StrataView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void StrataView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (!_drag_active) return;
    _drag_active = false;
    ui->statusbar->clearMessage();
    event->accept();
}

void StrataView::dropEvent(QDropEvent* event) {
    if (!_drag_active) return;
    _drag_active = false;
    const QStringList paths = _urls_to_local_paths(event->mimeData());
    // Without local file paths the drop may still be a workspace variable given as "ws." text.
    if (paths.isEmpty()) {
        dropWorkspaceVariable(event);
        return;
    }
    try {
        dropPaths(event, paths);
    } catch (const std::exception& e) {
        m_dropNotLoaded.reset();
        qCCritical(lcStrataView, "Failed to load dropped files: %s", e.what());
        ui->statusbar->showMessage(QStringLiteral("Failed to load dropped files: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}

// Files in the QVD/MAT and bundle formats are loaded here at once and set handled; others are
// typed and added to a list for dropPaths to load later. The special formats are tested first so
// that they never reach the type prompt. A file whose prompt is cancelled goes into no list and
// leaves handled as it was.
void StrataView::routeDroppedFile(const QString& path, QStringList& oct, QStringList& octa, QStringList& seg,
                                  bool& handled) {
    if (isQvdMatFile(path)) {
        handled = true;
        _load_dropped_qvd_mat_file(path);
    } else if (isBundlePath(path)) {
        handled = true;
        _load_dropped_bundle(path);
    } else if (const std::optional<QString> t = _resolve_dropped_file_type(path)) {
        if (*t == QLatin1String("oct")) oct << path;
        else if (*t == QLatin1String("octa")) octa << path;
        else seg << path;
    }
}

void StrataView::dropPaths(QDropEvent* event, const QStringList& paths) {
    // Opens the list that noteDropNotLoaded fills. It must exist before the first file is routed,
    // and the guard closes it on every way out, exceptions included, so that later refusals go
    // straight to the status bar again.
    m_dropNotLoaded.emplace();
    const auto done = qScopeGuard([this] { m_dropNotLoaded.reset(); });
    QStringList oct, octa, seg;
    bool handled = false;
    for (const QString& path : paths) {
        // A folder is replaced by the files its scan returns, which then follow the same route as
        // files dropped singly.
        if (QFileInfo(path).isDir()) {
            for (const QString& file : _scan_directory_for_files(path)) routeDroppedFile(file, oct, octa, seg, handled);
        } else {
            routeDroppedFile(path, oct, octa, seg, handled);
        }
    }
    // The order matters because one background load blocks the next. If an OCT and an OCTA file
    // are dropped together and the OCT load is still running when the OCTA list is reached, the
    // OCTA file is refused as busy and named in the closing message.
    if (!oct.isEmpty()) load_dropped_volume_files(oct, QStringLiteral("OCT"));
    if (!octa.isEmpty()) load_dropped_volume_files(octa, QStringLiteral("OCTA"));
    if (!seg.isEmpty()) load_dropped_seg_files(seg);
    // handled stays true even when a special file was refused, so that case goes on to the list of
    // files not loaded below instead of being called unsupported.
    if (oct.isEmpty() && octa.isEmpty() && seg.isEmpty() && !handled) {
        QString text = QStringLiteral("No supported files found in dropped items");
        if (!m_dropNotLoaded->empty()) text += QStringLiteral(": ") + notLoadedText(*m_dropNotLoaded);
        ui->statusbar->showMessage(text, STATUS_TIMEOUT_MS);
        return;
    }
    event->acceptProposedAction();
    ui->statusbar->clearMessage();
    // What could not be loaded is told after the clear, file by file.
    if (m_dropNotLoaded->empty()) return;
    ui->statusbar->showMessage(QStringLiteral("Some dropped files were not loaded: ") + notLoadedText(*m_dropNotLoaded),
                               STATUS_TIMEOUT_MS);
}

void StrataView::dropWorkspaceVariable(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!mime->hasText()) {
        event->ignore();
        return;
    }
    const QString text = mime->text();
    ui->statusbar->clearMessage();
    if (!text.startsWith(QLatin1String("ws."))) {
        event->ignore();
        return;
    }
    // Drops the three characters of "ws.": "ws.volume" looks up "volume".
    const QString var_name = text.mid(3);
    try {
        // Held as a local because value below points into it and must stay valid while the type
        // prompt is open.
        const qorvex::ValueDict workspace = workspaceSource().data;
        // An empty workspace is treated the same as one that cannot be reached.
        if (workspace.isEmpty()) {
            qorvex::prompter().warning(this, QStringLiteral("Workspace Not Available"),
                                       QStringLiteral("Cannot access workspace data."));
            return;
        }
        const qorvex::Value* value = workspace.find(var_name);
        if (!value) {
            qorvex::prompter().warning(this, QStringLiteral("Variable Not Found"),
                                       QStringLiteral("Variable '%1' not found in workspace.\nno variable named %2")
                                           .arg(var_name, qorvex::pyTextRepr(var_name)));
            event->ignore();
            return;
        }
        // The drop is accepted only if the prompt function reports success; otherwise the drag
        // source is told that nothing was taken.
        if (_prompt_dropped_value_data_type(var_name, *value, QString(), var_name)) event->acceptProposedAction();
        else event->ignore();
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to load dropped variable '%s': %s", qUtf8Printable(var_name), e.what());
        qorvex::prompter().critical(this, QStringLiteral("Load Error"),
                                    QStringLiteral("Failed to load variable '%1':\n%2").arg(var_name, QString::fromUtf8(e.what())));
        event->ignore();
    }
}

// ---- path fields and the Load Data button ----------------------------------------------

namespace {

// The highlight set here is removed by the matching leave handler or by fieldDrop, whichever ends
// the drag.
void fieldDragEnter(QLineEdit* field, QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    field->setStyleSheet(kFieldHighlight);
    event->acceptProposedAction();
}

void fieldDrop(QLineEdit* field, QDropEvent* event) {
    const QString path = extractDroppedPath(event->mimeData());
    // Qt sends no leave event after a drop, so the highlight has to be removed here as well,
    // whether or not a path was found.
    field->setStyleSheet(QString());
    // Signals are left on, unlike in setTextBlocked, so the change is announced as if typed. No
    // load is started here.
    if (!path.isEmpty()) field->setText(path);
}

}  // namespace

// The three path fields share the two helpers above and differ only in the line edit passed to
// them.
void StrataView::on_OCTFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_OCTFilename, event); }
void StrataView::on_OCTFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_OCTFilename->setStyleSheet(QString()); }
void StrataView::on_OCTFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_OCTFilename, event); }
void StrataView::on_OCTAFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_OCTAFilename, event); }
void StrataView::on_OCTAFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_OCTAFilename->setStyleSheet(QString()); }
void StrataView::on_OCTAFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_OCTAFilename, event); }
void StrataView::on_SegFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_SegFilename, event); }
void StrataView::on_SegFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_SegFilename->setStyleSheet(QString()); }
void StrataView::on_SegFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_SegFilename, event); }

void StrataView::on_loadData_dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    ui->pushButton_loadData->setText(QStringLiteral("Drop Here to Load Data"));
    event->acceptProposedAction();
}

void StrataView::on_loadData_dragLeaveEvent(QDragLeaveEvent*) { ui->pushButton_loadData->setText(QStringLiteral("Load Data")); }

// Takes a single path and routes it like routeDroppedFile, but loads it directly instead of
// collecting lists. No not-loaded list is open here, so a refusal appears in the status bar at
// once.
void StrataView::on_loadData_dropEvent(QDropEvent* event) {
    const QString path = _extract_dropped_path(event->mimeData());
    // Restored before the path is examined, so the button shows its normal text on every way out,
    // including the early returns.
    ui->pushButton_loadData->setText(QStringLiteral("Load Data"));
    if (path.isEmpty()) {
        ui->statusbar->showMessage(QStringLiteral("No valid file path found in dropped data"), STATUS_TIMEOUT_MS);
        return;
    }
    try {
        if (isQvdMatFile(path)) {
            _load_dropped_qvd_mat_file(path);
            return;
        }
        if (isBundlePath(path)) {
            _load_dropped_bundle(path);
            return;
        }
        // No type means that the user cancelled the prompt, since an undetermined type is asked
        // about and not returned empty.
        const std::optional<QString> data_type = _resolve_dropped_file_type(path);
        if (!data_type) {
            ui->statusbar->showMessage(QStringLiteral("Load cancelled"), STATUS_CONFIRM_TIMEOUT_MS);
            return;
        }
        _load_file_as_type(path, *data_type);
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to load dropped file %s: %s", qUtf8Printable(path), e.what());
        ui->statusbar->showMessage(QStringLiteral("Failed to load dropped file: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}
