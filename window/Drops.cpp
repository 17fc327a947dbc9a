// Drag and drop: the window's drop handlers, the Load Data button's drop,
// the typing of dropped files and their background loads.

#include "window/Drops.h"

#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "window/FileKinds.h"
#include "window/ScanStore.h"
#include "window/VolumeLoading.h"
#include "window/WorkspaceExchange.h"

#include "loading/drop_routing.h"
#include "qorvex/core/guard.h"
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
#include <QTimer>

#include <algorithm>
#include <iterator>

using namespace strataview::loading;

namespace {

// Both a message and a marker: notLoadedText and noteDropNotLoaded compare a reason with this text
// to recognise a refusal, so a caller that refuses a file because of a running load must pass this
// constant and not its own wording.
const QString kRefusedBusy = QStringLiteral("a volume load is already in progress");

// "a.tif, b.tif (<busy>); c.tif (<reason>)": the files refused because a
// load runs first, then each other file with its reason.
QString notLoadedText(const std::vector<std::pair<QString, QString>>& notLoaded) {
    QStringList busy;
    QStringList other;
    for (const auto& [name, reason] : notLoaded) {
        if (reason == kRefusedBusy) busy << name;
        else other << QStringLiteral("%1 (%2)").arg(name, reason);
    }
    QStringList parts;
    if (!busy.isEmpty()) parts << QStringLiteral("%1 (%2)").arg(busy.join(QStringLiteral(", ")), kRefusedBusy);
    parts << other;
    return parts.join(QStringLiteral("; "));
}

// Only the path is lowered, so the entries of QVDIMAGE_EXTENSIONS have to be lower case to match.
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
    // Records the current worker and store generation, so the probe has to be made before the call
    // that may start a load.
    LoadProbe(const VolumeLoading& loading, const ScanStore& store)
        : m_loading(loading), m_store(store), m_worker(loading._volume_load_worker()), m_generation(store.generation()) {}
    bool started() const {
        const auto* worker = m_loading._volume_load_worker();
        // A refused file leaves the earlier worker and the generation as they were, which gives
        // false. A missing worker does not count as a new one; data installed without a background
        // load is noticed by the changed generation.
        return (worker && worker != m_worker) || m_store.generation() != m_generation;
    }

private:
    const VolumeLoading& m_loading;
    const ScanStore& m_store;
    // Kept for comparing addresses and never dereferenced, so it does no harm if that worker is
    // deleted meanwhile.
    const QObject* m_worker;
    quint64 m_generation;
};

}  // namespace

const QStringList Drops::_VOLUME_FILE_EXTENSIONS{".foct", ".oct",   ".ioct", ".dcm", ".tif",
                                                 ".tiff", ".ssada", ".octa", ".img"};
const QStringList Drops::_MAT_DROP_VARIABLES{
    "oct",         "octa",        "curve", "seg",     "imgMat",         "imageMat",        "octaMat",
    "imageMatAg",  "volume_size", "permute", "flip",  "flatten_offset", "flatten_baseline"};

Drops::Drops(Parts parts, QWidget* central, QStatusBar* status, QWidget* window)
    : QObject(window), m_parts(std::move(parts)), m_central(central), m_status(status), m_window(window) {
    // Drags over the central widget arrive there and not at the window, so the filter passes them
    // to the handlers below.
    central->installEventFilter(this);
    // Results of drop loads come back through this hook, together with the context that
    // startDropJob and the other starters filled in.
    m_parts.loading.setDropInstall(
        [this](LoadResult result, const LoadContext& ctx) { installDropResult(std::move(result), ctx); });
    connect(&m_parts.loading, &VolumeLoading::loadDataDropped, this,
            [this](QDropEvent* event) { on_loadData_dropEvent(event); });
}

// The central widget's drags are the window's own.
bool Drops::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_central) return false;
    bool handled = false;
    qorvex::Guard(lcStrataView, "eventFilter").warning().run([&] {
        // Set before the handler runs, so a drag event whose handler throws into the guard still
        // counts as handled and does not go on to the central widget. Other event types set it
        // back to false and take their normal way.
        handled = true;
        switch (event->type()) {
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); break;
        case QEvent::DragMove: dragMoveEvent(static_cast<QDragMoveEvent*>(event)); break;
        case QEvent::Drop: dropEvent(static_cast<QDropEvent*>(event)); break;
        case QEvent::DragLeave: dragLeaveEvent(static_cast<QDragLeaveEvent*>(event)); break;
        default: handled = false; break;
        }
    });
    return handled;
}

// Writes a log line and loads nothing. Dropped folders are read by dropPaths through
// _scan_directory_for_files.
void Drops::loadDataFromFolder(const QString& folderPath) {
    qCInfo(lcStrataView, "Loading Data from Folder %s", qUtf8Printable(folderPath));
}

// ---- paths and typing --------------------------------------------------------

QStringList Drops::_urls_to_local_paths(const QMimeData* mime_data) { return urlsToLocalPaths(mime_data); }

QString Drops::_extract_dropped_path(const QMimeData* mime_data) { return extractDroppedPath(mime_data); }

std::optional<QString> Drops::_categorize_dropped_file(const QString& file_path) const {
    // The extension lists are fetched from the loading settings at each call and not cached here.
    const DataPairsSettings& types = m_parts.loading.fileTypes();
    return categorizeDroppedFile(file_path, types.oct_file_extensions, types.octa_file_extensions,
                                 types.seg_file_extensions);
}

std::optional<QString> Drops::_generic_file_data_type(const QString& file_path) {
    return genericFileDataType(file_path);
}

bool Drops::_is_volume_capable_file(const QString& file_path) { return isVolumeCapableFile(file_path); }

// The configured extensions are tried first, then the generic typing. The result is empty only
// when the user leaves the type question without choosing a type.
std::optional<QString> Drops::_resolve_dropped_file_type(const QString& file_path) {
    std::optional<QString> t = _categorize_dropped_file(file_path);
    if (!t) t = _generic_file_data_type(file_path);
    const bool volumeCapable = _is_volume_capable_file(file_path);
    const QString name = QFileInfo(file_path).fileName();
    // Such a file can only be a curve file, so there is nothing to ask. An empty t compares
    // unequal to "seg" and goes on to the checks below.
    if (t == QLatin1String("seg") && !volumeCapable) return t;
    // With OCT data loaded, a volume file could be meant as any of the types, so the user is asked
    // even when a type was found. That type is preselected: a file typed "octa" offers OCTA first,
    // an untyped one OCT.
    if (scan().oct_data && volumeCapable) return _prompt_volume_load_type(name, t.value_or(QStringLiteral("oct")));
    if (!t)
        return _prompt_volume_load_type(name, QStringLiteral("oct"),
                                        QStringLiteral("Could not determine the data type from the file name."));
    return t;
}

std::optional<QString> Drops::_prompt_volume_load_type(const QString& source_name, const QString& suggested,
                                                            const QString& reason) {
    // A reason given by the caller replaces the standard opening sentence, which depends on
    // whether OCT data is loaded.
    QString first = reason;
    if (first.isEmpty())
        first = scan().oct_data ? QStringLiteral("OCT data is already loaded.")
                                : QStringLiteral("Select how to load this volume.");
    const QString text = first + QStringLiteral("\n\nLoad '") + source_name + QStringLiteral("' as:");
    // The order must match the first three buttons below, because the answer is used as an index
    // into this list.
    const QStringList types{QStringLiteral("oct"), QStringLiteral("octa"), QStringLiteral("seg")};
    // indexOf gives -1 for an unknown suggestion; max raises it to 0, so OCT is preselected.
    const int defaultIndex = std::max<int>(0, static_cast<int>(types.indexOf(suggested)));
    const int answer = qorvex::prompter().choose(
        m_window, QStringLiteral("Select Data Type"), text,
        {QStringLiteral("OCT"), QStringLiteral("OCTA"), QStringLiteral("Seg"), QStringLiteral("Cancel")}, defaultIndex);
    // The buttons count from 0, so 1 gives "octa" and 3 is Cancel, which lies outside the type
    // list. A negative answer is treated like Cancel.
    if (answer < 0 || answer >= types.size()) return std::nullopt;
    return types[answer];
}

// ---- not loaded, refused -------------------------------------------------------

void Drops::noteDropNotLoaded(const QString& path, const QString& reason) {
    qCWarning(lcStrataView, "Dropped file %s not loaded: %s", qUtf8Printable(path), qUtf8Printable(reason));
    // While dropPaths or continueDropSteps is collecting, the file is only added to the list and
    // they show one message for all of them. Otherwise, as for the Load Data button or a
    // background read that ends later, the message is shown right away.
    if (m_dropNotLoaded) {
        m_dropNotLoaded->emplace_back(QFileInfo(path).fileName(), reason);
        return;
    }
    // A refusal because of a running load is shown without the file name and with its own
    // time-out.
    if (reason == kRefusedBusy) {
        m_status->showMessage(QStringLiteral("A volume load is already in progress"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    m_status->showMessage(
        QStringLiteral("'%1' not loaded: %2").arg(QFileInfo(path).fileName(), reason), STATUS_TIMEOUT_MS);
}

// True means that the file was refused and already noted, so callers simply return without a
// message of their own.
bool Drops::dropLoadRefused(const QString& path) {
    if (!m_parts.loading._volume_load_worker()) return false;
    noteDropNotLoaded(path, kRefusedBusy);
    return true;
}

// ---- loading one dropped file ----------------------------------------------------

bool Drops::startDropJob(LoadJob job, const QString& file_path, const QString& file_type, bool reset,
                         const QString& note) {
    LoadContext ctx;
    ctx.not_loaded_note = note;
    ctx.mode = QStringLiteral("drop");
    ctx.file_path = file_path;
    ctx.file_type = file_type;
    ctx.reset = reset;
    // The previous path texts are those the caller stored before it changed the path boxes, or
    // else the current ones. The exchange empties m_pathsBeforeDrop at the same time, so a later
    // load cannot pick up old texts.
    const VolumeLoading::PathTexts before = std::exchange(m_pathsBeforeDrop, std::nullopt).value_or(m_parts.loading.pathTexts());
    ctx.prev_oct_path = before.oct;
    ctx.prev_octa_path = before.octa;
    ctx.prev_seg_path = before.seg;
    std::vector<LoadJob> jobs;
    jobs.push_back(std::move(job));
    // The start can be refused although the caller checked for a running load, so a refusal is
    // noted here as well.
    if (m_parts.loading._start_volume_load(std::move(jobs), ctx)) return true;
    noteDropNotLoaded(file_path, kRefusedBusy);
    return false;
}

// An unknown type, a running load and an unreadable file are each turned down before a job is
// made. True means that the load has started, not that it has finished.
bool Drops::load_droped_file(const QString& file_path, const QString& file_type) {
    LoadKind kind;
    if (file_type == QLatin1String("oct")) kind = LoadKind::Oct;
    else if (file_type == QLatin1String("octa")) kind = LoadKind::Octa;
    else if (file_type == QLatin1String("seg")) kind = LoadKind::Seg;
    else {
        m_status->showMessage(QStringLiteral("Invalid file type"), STATUS_TIMEOUT_MS);
        return false;
    }
    // Refused before anything changes: a refused drop loses nothing.
    if (dropLoadRefused(file_path)) return false;
    // An empty text from fileReadProblem means that no problem was found.
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return false;
    }
    // Nothing is reset here: a file that cannot be read leaves the window as it is.
    return startDropJob(m_parts.loading.loadJobFor(kind, file_path), file_path, file_type, kind == LoadKind::Oct);
}

bool Drops::load_droped_file(const QString& file_path, const GroupData& group_data, const QString& note) {
    if (dropLoadRefused(file_path)) return false;
    LoadJob job;
    job.kind = LoadKind::Group;
    job.path = file_path;
    job.group = group_data;
    // Only a group that contains OCT data asks for a reset, in line with single files, where only
    // the type "oct" does.
    const bool reset = static_cast<bool>(group_data.oct);
    return startDropJob(std::move(job), file_path, QStringLiteral("group"), reset, note);
}

void Drops::_load_file_as_type(const QString& file_path, const QString& data_type) {
    if (data_type == QLatin1String("oct") || data_type == QLatin1String("octa")) {
        const bool oct = data_type == QLatin1String("oct");
        // Read before showPath puts the new file into the box; afterwards the texts would already
        // name the dropped file, and the context would carry it as the previous path.
        const VolumeLoading::PathTexts before = m_parts.loading.pathTexts();
        // The path is shown even when the load is refused; the workspace box
        // changes when the volume is installed.
        m_parts.loading.showPath(oct ? LoadKind::Oct : LoadKind::Octa, file_path, true);
        // load_droped_file makes the same two checks. Making them here as well means the stored
        // path texts are set only for a load that is about to be tried.
        if (dropLoadRefused(file_path)) return;
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
            noteDropNotLoaded(file_path, problem);
            return;
        }
        // Handed to startDropJob through the member, as load_droped_file has no parameter for it.
        m_pathsBeforeDrop = before;
        load_droped_file(file_path, data_type);
        // startDropJob empties the member when it is reached. This covers the returns of
        // load_droped_file that come before it.
        m_pathsBeforeDrop.reset();
        return;
    }
    if (data_type == QLatin1String("seg")) {
        if (!_is_volume_capable_file(file_path)) {
            _load_dropped_curve_file(file_path);
            return;
        }
        if (dropLoadRefused(file_path)) return;
        if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
            noteDropNotLoaded(file_path, problem);
            return;
        }
        // A label volume, read off this thread, then converted here; a file
        // that holds none is read as a curve file.
        readThen(
            file_path,
            [file_path] {
                // The OCT reader is tried first and the OCTA reader only when that gives no
                // volume. A null value tells the second function that the file holds no label
                // volume. The lambda captures just the path, so the read does not touch this
                // object.
                ArrayPtr volume = loadOCTFile(file_path);
                if (!volume) volume = loadOCTAFile(file_path);
                return volume ? qorvex::Value(sanitizeFloatVolume(volume)) : qorvex::Value();
            },
            [this, file_path](const qorvex::Value& volume) {
                if (volume.isNull()) {
                    _load_dropped_curve_file(file_path);
                    return;
                }
                // The path is shown once the volume has been read. In the other branch
                // _load_dropped_curve_file shows it itself.
                m_parts.loading.showPath(LoadKind::Seg, file_path);
                _load_strata_from_array(volume, QFileInfo(file_path).fileName(), file_path);
            });
        return;
    }
    m_status->showMessage(QStringLiteral("Unknown data type: ") + data_type, STATUS_TIMEOUT_MS);
}

void Drops::_load_dropped_curve_file(const QString& file_path) {
    // The same order as for volumes: note the old texts, show the new path, check, and store the
    // old texts just for the call that starts the load.
    const VolumeLoading::PathTexts before = m_parts.loading.pathTexts();
    m_parts.loading.showPath(LoadKind::Seg, file_path, true);
    if (dropLoadRefused(file_path)) return;
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return;
    }
    m_pathsBeforeDrop = before;
    load_droped_file(file_path, QStringLiteral("seg"));
    m_pathsBeforeDrop.reset();
}

// Runs `read` as a background load and hands its value to `then` once the load is done. True means
// that the read has started; `then` is not called when the start is refused or `read` throws.
bool Drops::readThen(const QString& file_path, std::function<qorvex::Value()> read, std::function<void(const qorvex::Value&)> then) {
    LoadJob job;
    job.kind = LoadKind::QvdMatDrop;
    job.path = file_path;
    // An exception from `read` is turned into a value, so it travels the same way as a result:
    // {"value": ...} on success, {"error": text} on failure. The context's `then` tells them apart
    // by the key.
    job.payloadLoader = [read = std::move(read)](const QString&, const qorvex::ProgressCallback&) {
        try {
            return qorvex::Value(qorvex::ValueDict{{QStringLiteral("value"), read()}});
        } catch (const std::exception& e) {
            return qorvex::Value(qorvex::ValueDict{{QStringLiteral("error"), QString::fromUtf8(e.what())}});
        }
    };
    LoadContext ctx;
    ctx.mode = QStringLiteral("drop_read");
    ctx.file_path = file_path;
    ctx.ext = lowerExtension(file_path);
    ctx.then = [this, file_path, then = std::move(then)](const qorvex::Value& read) {
        const qorvex::ValueDict outcome = read.isDict() ? read.asDict() : qorvex::ValueDict{};
        // A failed read ends here with a note for the file, and the caller's function is not run.
        if (const qorvex::Value* error = outcome.find(QStringLiteral("error")); error && error->isText()) {
            noteDropNotLoaded(file_path, error->asText());
            return;
        }
        then(outcome.value(QStringLiteral("value")));
    };
    std::vector<LoadJob> jobs;
    jobs.push_back(std::move(job));
    if (m_parts.loading._start_volume_load(std::move(jobs), ctx)) return true;
    noteDropNotLoaded(file_path, kRefusedBusy);
    return false;
}

void Drops::load_dropped_volume_files(const QStringList& volume_files, const QString& data_type) {
    if (volume_files.isEmpty()) return;
    try {
        // The caller's spelling is kept for the messages, while the lower-case key selects the
        // load: "OCTA" becomes "octa". Any key other than the three known ones is loaded as "oct".
        QString key = data_type.toLower();
        if (key != QLatin1String("oct") && key != QLatin1String("octa") && key != QLatin1String("seg"))
            key = QStringLiteral("oct");
        // Made before the load call, since it compares the state after the call with the state at
        // this point.
        const LoadProbe probe(m_parts.loading, m_parts.store);
        _load_file_as_type(volume_files.first(), key);
        // No success is claimed for a load that did not start.
        if (!probe.started()) return;
        // Only the first file is loaded: three OCT files give "Loaded 1 of 3 OCT file(s).
        // Additional files ignored." The message appears once the load has started, which for a
        // background load is before it ends.
        if (volume_files.size() > 1)
            m_status->showMessage(QStringLiteral("Loaded 1 of %1 %2 file(s). Additional files ignored.")
                                           .arg(volume_files.size())
                                           .arg(data_type),
                                       STATUS_TIMEOUT_MS);
        else
            m_status->showMessage(QStringLiteral("Loaded %1 file via drag-drop").arg(data_type),
                                       STATUS_CONFIRM_TIMEOUT_MS);
        qCInfo(lcStrataView, "Loaded %lld %s file(s) via drag-drop", static_cast<long long>(volume_files.size()),
               qUtf8Printable(data_type));
    } catch (const std::exception& e) {
        // The exception ends as a note for this file, so the remaining steps of the same drop
        // still run.
        noteDropNotLoaded(volume_files.first(), QString::fromUtf8(e.what()));
    }
}

void Drops::load_dropped_seg_files(const QStringList& seg_files) {
    if (seg_files.isEmpty()) return;
    try {
        const LoadProbe probe(m_parts.loading, m_parts.store);
        // A curve file starts its load directly and a label volume starts a background read first;
        // the probe sees either of them as a new worker.
        _load_file_as_type(seg_files.first(), QStringLiteral("seg"));
        if (!probe.started()) return;
        if (seg_files.size() > 1)
            m_status->showMessage(
                QStringLiteral("Loaded 1 of %1 segmentation file(s). Additional files ignored.").arg(seg_files.size()),
                STATUS_TIMEOUT_MS);
        else
            m_status->showMessage(QStringLiteral("Loaded segmentation file via drag-drop"), STATUS_CONFIRM_TIMEOUT_MS);
        qCInfo(lcStrataView, "Loaded %lld segmentation file(s) via drag-drop", static_cast<long long>(seg_files.size()));
    } catch (const std::exception& e) {
        noteDropNotLoaded(seg_files.first(), QString::fromUtf8(e.what()));
    }
}

QStringList Drops::_scan_directory_for_files(const QString& directory) {
    const DataPairsSettings& types = m_parts.loading.fileTypes();
    // The last four suffixes are searched for whatever the settings contain.
    const QStringList suffixes = types.oct_file_extensions + types.octa_file_extensions + types.seg_file_extensions +
                                 QStringList{".dcm", ".json", ".tif", ".tiff"};
    const FolderScan scan = scanDirectoryForFiles(directory, suffixes);
    // A scan that hit its limit is noted under the folder's name, and the files found up to then
    // are still returned and loaded.
    if (scan.truncated) noteDropNotLoaded(directory, scan.limitText);
    return scan.files;
}

void Drops::_load_dropped_qvd_mat_file(const QString& file_path) {
    // Both checks come before the job is made, so a refused or unreadable file leaves nothing to
    // undo.
    if (dropLoadRefused(file_path)) return;
    if (const QString problem = fileReadProblem(file_path); !problem.isEmpty()) {
        noteDropNotLoaded(file_path, problem);
        return;
    }
    LoadJob job;
    job.kind = LoadKind::QvdMatDrop;
    job.path = file_path;
    // The loader owns a copy of the variable names and does not capture this object, so it can run
    // off the window's thread without sharing state with it.
    job.payloadLoader = [names = _MAT_DROP_VARIABLES](const QString& path, const qorvex::ProgressCallback& progress) {
        return qorvex::Value(readDroppedQvdMatPayload(path, names, progress));
    };
    LoadContext ctx;
    // The mode marks the result as a payload from a qvd or MAT file, unlike the "drop" loads of
    // startDropJob, whose context also carries the previous path texts.
    ctx.mode = QStringLiteral("qvd_mat_drop");
    ctx.file_path = file_path;
    ctx.ext = lowerExtension(file_path);
    std::vector<LoadJob> jobs;
    jobs.push_back(std::move(job));
    if (!m_parts.loading._start_volume_load(std::move(jobs), ctx)) noteDropNotLoaded(file_path, kRefusedBusy);
}

// ---- the window --------------------------------------------------------------------

void Drops::dragEnterEvent(QDragEnterEvent* event) {
    // Set while an accepted drag is over the window. dragLeaveEvent and dropEvent do nothing
    // without it, so a drag ignored here leaves the status bar alone.
    m_dragActive = true;
    const QMimeData* mime = event->mimeData();
    // File URLs win over text when a drag carries both.
    if (mime->hasUrls()) {
        event->acceptProposedAction();
        // Shown without a time-out, so the hint stays until the drag leaves or the drop handling
        // clears or replaces it.
        m_status->showMessage(QStringLiteral("Drop files here to load them"));
    } else if (mime->hasText() && mime->text().startsWith(QLatin1String("ws."))) {
        event->acceptProposedAction();
        m_status->showMessage(QStringLiteral("Drop variable here to load it"));
    } else {
        event->ignore();
        m_dragActive = false;
    }
}

// No check is repeated here: dragEnterEvent has already decided whether the drag is wanted.
void Drops::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void Drops::dragLeaveEvent(QDragLeaveEvent* event) {
    if (!m_dragActive) return;
    m_dragActive = false;
    m_status->clearMessage();
    event->accept();
}

void Drops::dropEvent(QDropEvent* event) {
    // Cleared at the next line before any loading starts, so each accepted drag is dropped at most
    // once.
    if (!m_dragActive) return;
    m_dragActive = false;
    const QStringList paths = _urls_to_local_paths(event->mimeData());
    // Without local files the drop can still be a workspace variable given as "ws." text.
    if (paths.isEmpty()) {
        dropWorkspaceVariable(event);
        return;
    }
    try {
        dropPaths(event, paths);
    } catch (const std::exception& e) {
        m_dropNotLoaded.reset();
        // The queued files of the failed drop are discarded, so they are not loaded later on.
        m_dropSteps.clear();
        qCCritical(lcStrataView, "Failed to load dropped files: %s", e.what());
        m_status->showMessage(QStringLiteral("Failed to load dropped files: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}

// Qvd, MAT and bundle files each become a step of their own. Other files are sorted by type, and
// the type question, if needed, is asked here, before any of this drop's loads starts. A file
// whose question is cancelled lands in no list and is left out.
void Drops::routeDroppedFile(const QString& path, QStringList& oct, QStringList& octa, QStringList& seg,
                             DropSteps& steps) {
    if (isQvdMatFile(path)) {
        steps.push_back([this, path] { _load_dropped_qvd_mat_file(path); });
    } else if (isBundlePath(path)) {
        steps.push_back([this, path] { _load_dropped_bundle(path); });
    } else if (const std::optional<QString> t = _resolve_dropped_file_type(path)) {
        if (*t == QLatin1String("oct")) oct << path;
        else if (*t == QLatin1String("octa")) octa << path;
        else seg << path;
    }
}

void Drops::dropPaths(QDropEvent* event, const QStringList& paths) {
    // From here on noteDropNotLoaded collects. The scope guard ends that on every way out, an
    // exception included, so later notes go straight to the status bar again.
    m_dropNotLoaded.emplace();
    const auto done = qScopeGuard([this] { m_dropNotLoaded.reset(); });
    QStringList oct, octa, seg;
    DropSteps steps;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            // A folder contributes the files its scan returns, and they are typed just like files
            // dropped directly.
            for (const QString& file : _scan_directory_for_files(path)) routeDroppedFile(file, oct, octa, seg, steps);
        } else {
            routeDroppedFile(path, oct, octa, seg, steps);
        }
    }
    // Typed files follow the qvd, MAT and bundle steps, with one step per type. OCT comes first
    // because its load carries the reset flag, so the OCTA and seg files of the same drop are
    // loaded after that reset.
    if (!oct.isEmpty()) steps.push_back([this, oct] { load_dropped_volume_files(oct, QStringLiteral("OCT")); });
    if (!octa.isEmpty()) steps.push_back([this, octa] { load_dropped_volume_files(octa, QStringLiteral("OCTA")); });
    if (!seg.isEmpty()) steps.push_back([this, seg] { load_dropped_seg_files(seg); });
    // True as soon as there is a step, even if every file is then refused; those files are listed
    // at the end.
    const bool handled = !steps.empty();
    if (m_parts.loading._volume_load_worker()) {
        // A load that is not this drop's runs: each file is refused at once.
        for (const auto& step : steps) step();
    } else {
        // The steps wait in the member queue, because all but the first may have to run after this
        // call has returned.
        std::move(steps.begin(), steps.end(), std::back_inserter(m_dropSteps));
        runDropSteps();
    }
    if (!handled) {
        QString text = QStringLiteral("No supported files found in dropped items");
        // The list can hold entries even without a step, for example when a folder scan reached
        // its limit.
        if (!m_dropNotLoaded->empty()) text += QStringLiteral(": ") + notLoadedText(*m_dropNotLoaded);
        m_status->showMessage(text, STATUS_TIMEOUT_MS);
        return;
    }
    event->acceptProposedAction();
    m_status->clearMessage();
    // What could not be loaded is told after the clear, file by file.
    if (m_dropNotLoaded->empty()) return;
    m_status->showMessage(QStringLiteral("Some dropped files were not loaded: ") + notLoadedText(*m_dropNotLoaded),
                               STATUS_TIMEOUT_MS);
}

// Runs queued steps until one of them starts a background load, then leaves and resumes when that
// load ends. With a MAT file and an OCT file, the first step starts the MAT load, the loop finds
// the worker and returns with one step queued, and continueDropSteps later runs the OCT step.
// Steps that start no load follow each other at once.
void Drops::runDropSteps() {
    while (!m_dropSteps.empty()) {
        // The zero timer defers the next step to the event loop, so the other handlers of finished
        // can complete before a new load is tried. The connection fires once, and `this` as the
        // context drops the call if this object is gone.
        if (qorvex::workers::Job* job = m_parts.loading._volume_load_worker()) {
            // The drop's own load: the next file waits for it to end.
            connect(
                job, &qorvex::workers::Job::finished, this,
                [this] { QTimer::singleShot(0, this, [this] { continueDropSteps(); }); }, Qt::SingleShotConnection);
            return;
        }
        // Taken off the queue before it runs, so a step that throws, or that opens a dialog and
        // lets other events in, cannot be started a second time.
        const std::function<void()> step = std::move(m_dropSteps.front());
        m_dropSteps.pop_front();
        step();
    }
}

void Drops::continueDropSteps() {
    // The list of dropPaths ended with that call, so each continuation collects its own notes and
    // shows them itself.
    m_dropNotLoaded.emplace();
    const auto done = qScopeGuard([this] { m_dropNotLoaded.reset(); });
    qorvex::Guard(lcStrataView, "continueDropSteps")
        .message(QStringLiteral("Failed to load dropped files: %1"))
        .report([this](const QString& what) {
            // After a failure the rest of the drop is given up and not tried again with the next
            // load.
            m_dropSteps.clear();
            m_status->showMessage(QStringLiteral("Failed to load dropped files: %1").arg(what), STATUS_TIMEOUT_MS);
        })
        .run([this] { runDropSteps(); });
    // Shown last, replacing what a step may have reported; without notes the step's own message
    // stays.
    if (!m_dropNotLoaded->empty())
        m_status->showMessage(QStringLiteral("Some dropped files were not loaded: ") + notLoadedText(*m_dropNotLoaded),
                              STATUS_TIMEOUT_MS);
}

void Drops::dropWorkspaceVariable(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!mime->hasText()) {
        event->ignore();
        return;
    }
    const QString text = mime->text();
    // Removes the hint that dragEnterEvent left without a time-out, before a result is shown.
    m_status->clearMessage();
    if (!text.startsWith(QLatin1String("ws."))) {
        event->ignore();
        return;
    }
    // Strips the three characters of "ws.": "ws.vol" looks up "vol".
    const QString var_name = text.mid(3);
    try {
        // A local copy of the dictionary. The value found below points into it, so it has to live
        // until the value has been handed on.
        const qorvex::ValueDict workspace = m_parts.workspace.workspaceSource().data;
        if (workspace.isEmpty()) {
            qorvex::prompter().warning(m_window, QStringLiteral("Workspace Not Available"),
                                       QStringLiteral("Cannot access workspace data."));
            return;
        }
        const qorvex::Value* value = workspace.find(var_name);
        if (!value) {
            qorvex::prompter().warning(m_window, QStringLiteral("Variable Not Found"),
                                       QStringLiteral("Variable '%1' not found in workspace.\nno variable named %2")
                                           .arg(var_name, qorvex::pyTextRepr(var_name)));
            event->ignore();
            return;
        }
        // The drop is accepted only when the value was taken; otherwise the drag source sees it as
        // ignored.
        if (_prompt_dropped_value_data_type(var_name, *value, QString(), var_name)) event->acceptProposedAction();
        else event->ignore();
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to load dropped variable '%s': %s", qUtf8Printable(var_name), e.what());
        qorvex::prompter().critical(m_window, QStringLiteral("Load Error"),
                                    QStringLiteral("Failed to load variable '%1':\n%2").arg(var_name, QString::fromUtf8(e.what())));
        event->ignore();
    }
}

// ---- the Load Data button ------------------------------------------------------------

void Drops::on_loadData_dropEvent(QDropEvent* event) {
    // The button takes a single path, unlike a drop on the window, which handles every file and
    // scans folders.
    const QString path = _extract_dropped_path(event->mimeData());
    if (path.isEmpty()) {
        m_status->showMessage(QStringLiteral("No valid file path found in dropped data"), STATUS_TIMEOUT_MS);
        return;
    }
    try {
        // The same order of tests as in routeDroppedFile, but each load is started directly and
        // not queued. No list is being collected here, so a refusal appears on the status bar at
        // once.
        if (isQvdMatFile(path)) {
            _load_dropped_qvd_mat_file(path);
            return;
        }
        if (isBundlePath(path)) {
            _load_dropped_bundle(path);
            return;
        }
        const std::optional<QString> data_type = _resolve_dropped_file_type(path);
        // An empty type can only come from a cancelled type question, since every undetermined
        // file is asked about.
        if (!data_type) {
            m_status->showMessage(QStringLiteral("Load cancelled"), STATUS_CONFIRM_TIMEOUT_MS);
            return;
        }
        _load_file_as_type(path, *data_type);
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to load dropped file %s: %s", qUtf8Printable(path), e.what());
        m_status->showMessage(QStringLiteral("Failed to load dropped file: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}

const ScanState& Drops::scan() const { return m_parts.store.scan(); }
