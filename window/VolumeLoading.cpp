// Loading: the Load Data action, the background volume load and the install
// of its result.

#include "window/VolumeLoading.h"

#include "StatusTimeouts.h"
#include "StrataPanel/StrataPanelBase.h"
#include "StrataViewLog.h"
#include "window/FolderMemory.h"
#include "window/FrameBrowser.h"
#include "window/ProgressDialogs.h"
#include "window/ScanGeometry.h"
#include "window/ScanStore.h"
#include "window/SizeQuestion.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"

#include "loading/drop_routing.h"
#include "loading/load_jobs.h"
#include "loading/loader_settings.h"
#include "loading/volume_load_worker.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/guard.h"
#include "qorvex/workers/job_runner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

namespace {

bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

}  // namespace

qorvex::workers::Job* VolumeLoading::_volume_load_worker() const { return m_worker; }

QProgressDialog* VolumeLoading::_volume_load_progress() const { return m_progress; }

void VolumeLoading::abandonLoad() {
    if (!m_worker) return;
    delete m_worker.data();
    endVolumeLoad();
}

LoadJob VolumeLoading::loadJobFor(LoadKind kind, const QString& path) const {
    return loaderJob(kind, path, m_loaderSettings.get());
}

void VolumeLoading::loadData() {
    const QString octPath = m_w.octPath->text();
    const QString octaPath = m_w.octaPath->text();
    const QString segPath = m_w.segPath->text();
    // A named OCT file that cannot be read refuses the whole load: what is
    // named beside it belongs to that volume, not to the one loaded now.
    if (!octPath.isEmpty()) {
        if (const QString problem = fileReadProblem(octPath); !problem.isEmpty()) {
            tellNotLoaded(QStringLiteral("Data not loaded: OCT file '%1' (%2)").arg(octPath, problem));
            return;
        }
    }
    if (!isRegularFile(octPath) && !isRegularFile(octaPath) && !isRegularFile(segPath)) {
        m_status->showMessage(QStringLiteral("Invalid file path"), STATUS_TIMEOUT_MS);
        return;
    }
    // Refused before anything changes.
    if (m_worker) {
        m_status->showMessage(QStringLiteral("A volume load is already in progress"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    LoadContext ctx;
    ctx.mode = QStringLiteral("loadData");
    ctx.has_oct = isRegularFile(octPath);
    ctx.has_octa = isRegularFile(octaPath);
    ctx.has_seg = isRegularFile(segPath);
    ctx.keep_curve = !ctx.has_seg && m_parts.store.scan().curve_data_dict != nullptr;
    ctx.reset = ctx.has_oct || (!m_parts.store.scan().oct_data && !m_parts.store.scan().octa_data && !m_parts.store.scan().curve_data_dict);
    // A named partner that no job will read is named when the load ends.
    for (const auto& [kind, path] : {std::pair{LoadKind::Octa, octaPath}, std::pair{LoadKind::Seg, segPath}})
        if (!path.isEmpty() && !isRegularFile(path)) ctx.missing.push_back({kind, path, fileReadProblem(path)});
    setTextBlocked(m_w.octPath, octPath);
    setTextBlocked(m_w.octaPath, octaPath);
    setTextBlocked(m_w.segPath, segPath);
    std::vector<LoadJob> jobs;
    if (ctx.has_oct) jobs.push_back(loadJobFor(LoadKind::Oct, octPath));
    if (ctx.has_octa) jobs.push_back(loadJobFor(LoadKind::Octa, octaPath));
    if (ctx.has_seg) jobs.push_back(loadJobFor(LoadKind::Seg, segPath));
    if (jobs.empty()) {
        m_status->showMessage(QStringLiteral("No data was loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    _start_volume_load(std::move(jobs), ctx);
}

bool VolumeLoading::_start_volume_load(std::vector<LoadJob> jobs, const LoadContext& ctx) {
    if (m_worker) {
        m_status->showMessage(QStringLiteral("A volume load is already in progress"),
                                   STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return false;
    }
    m_ctx = std::make_shared<LoadContext>(ctx);
    m_status->showMessage(QStringLiteral("Loading Data..."));
    // The read starts first and the dialog is made while its thread starts;
    // it is shown without pumping events: the load's reports and outcome
    // come through the event loop, never inside this call (a caller's next
    // step would undo them), so even a short load finds the dialog.
    VolumeLoadCallbacks callbacks;
    callbacks.progress = [this](int value, const QString& text) {
        if (m_progress) _update_progress_dialog(m_progress, value, text);
    };
    callbacks.partial = [this](LoadKind kind, const ArrayPtr& volume) { _on_volume_load_partial(kind, volume); };
    callbacks.finished = [this](LoadResult result) { _on_volume_load_finished(std::move(result)); };
    callbacks.failed = [this](const qorvex::workers::JobFailure& failure) { _on_volume_load_failed(failure); };
    qorvex::workers::Job* job =
        startVolumeLoad(this, std::move(jobs), std::move(callbacks),
                        {.generation = m_parts.store.generation(), .current = [this] { return m_parts.store.generation(); }});
    m_worker = job;
    m_progress = makeProgressDialog(m_window, QStringLiteral("Loading Data"), QStringLiteral("Loading Data..."), 100,
                                    true, [this] { _cancel_volume_load(); });
    // A load whose outcome was dropped (the data changed under it) ends here.
    connect(job, &qorvex::workers::Job::finished, this, [this, job] {
        if (m_worker != job) return;
        restoreDropPaths(endVolumeLoad(QStringLiteral("Load discarded")));
        m_status->showMessage(QStringLiteral("Load discarded: the data changed while it was loading"),
                                   STATUS_TIMEOUT_MS);
    });
    m_progress->show();
    return true;
}

// The window is done with a cancelled load at once, so that the next Load
// Data starts a new one: the job is cancelled and let go (it ends in the
// background, a loader process with it, and its outcome is dropped).
void VolumeLoading::_cancel_volume_load() {
    if (!m_worker) return;
    delete m_worker.data();
    restoreDropPaths(endVolumeLoad(QStringLiteral("Load cancelled")));
    m_status->showMessage(QStringLiteral("Load cancelled"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
}

// An early volume is a preview on the plots only: the window's data change
// when the whole load is applied, so a cancelled or failed load leaves them as
// they were.
void VolumeLoading::_on_volume_load_partial(LoadKind kind, const ArrayPtr& volume) {
    const QString mode = m_ctx ? m_ctx->mode : QString();
    if (mode != QLatin1String("loadData") && mode != QLatin1String("drop")) return;
    if (!volume || (kind != LoadKind::Oct && !(kind == LoadKind::Octa && !m_parts.store.scan().oct_data))) return;
    if (StrataPanelBase* panel = m_parts.panel()) {
        const char* what = kind == LoadKind::Oct ? "Progressive OCT plot upload failed: %1"
                                                 : "Progressive OCTA plot upload failed: %1";
        qorvex::Guard(lcStrataView, "progressive upload").warning().message(QString::fromLatin1(what)).run([&] {
            panel->_ensureVolumeDataOnPlots(volume);
            m_previewed = true;
        });
    }
    QCoreApplication::processEvents();
}

void VolumeLoading::restoreDropPaths(const std::shared_ptr<LoadContext>& ctx) {
    if (ctx && ctx->mode == QLatin1String("drop")) restorePathTexts(*ctx);
}

void VolumeLoading::tellNotLoaded(const QString& text) {
    qCWarning(lcStrataView, "%s", qUtf8Printable(text));
    m_status->showMessage(text, STATUS_LOAD_FAILED_TIMEOUT_MS);
}

std::shared_ptr<LoadContext> VolumeLoading::endVolumeLoad(const std::optional<QString>& text) {
    m_worker = nullptr;
    StrataPanelBase* panel = m_parts.panel();
    if (std::exchange(m_previewed, false) && panel)
        qorvex::Guard(lcStrataView, "endVolumeLoad").warning().run([panel] {
            panel->_refreshGUI(UpdateUIItems{});  // the plots get the window's own volume back
        });
    if (m_progress) {
        QProgressDialog* dialog = m_progress;
        m_progress = nullptr;
        _update_progress_dialog(dialog, 100, text);
    }
    return std::exchange(m_ctx, nullptr);
}

void VolumeLoading::_on_volume_load_finished(LoadResult result) {
    const std::shared_ptr<LoadContext> ctx = endVolumeLoad();
    const QString mode = ctx ? ctx->mode : QString();
    try {
        if (mode == QLatin1String("loadData")) {
            _apply_loadData_result(std::move(result), *ctx);
        } else if ((mode == QLatin1String("drop") || mode == QLatin1String("qvd_mat_drop") || mode == QLatin1String("drop_read")) &&
                   m_dropInstall) {
            m_dropInstall(std::move(result), *ctx);
        } else {
            qCWarning(lcStrataView, "Unknown volume load mode: %s", qUtf8Printable(mode));
        }
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to apply loaded volume data: %s", e.what());
        m_status->showMessage(QStringLiteral("Failed to apply loaded data: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}

void VolumeLoading::_on_volume_load_failed(const qorvex::workers::JobFailure& failure) {
    restoreDropPaths(endVolumeLoad(failure.cancelled ? QStringLiteral("Load cancelled") : QStringLiteral("Load failed")));
    if (failure.cancelled) {
        m_status->showMessage(QStringLiteral("Load cancelled"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    qCCritical(lcStrataView, "Volume load failed: %s", qUtf8Printable(failure.message));
    m_status->showMessage(QStringLiteral("Failed to load volume data: %1").arg(failure.message),
                          STATUS_LOAD_FAILED_TIMEOUT_MS);
}

void VolumeLoading::_apply_loadData_result(LoadResult result, const LoadContext& ctx) {
    const ScanState base = ctx.reset ? m_parts.store.scan().fresh() : m_parts.store.scan();
    ArrayPtr newOct = ctx.has_oct ? result.oct : nullptr;
    ArrayPtr newOcta = ctx.has_octa ? result.octa : nullptr;
    const qorvex::CurveSetPtr candidate = ctx.has_seg ? result.curve : nullptr;
    std::vector<UnreadItem> unread = result.unread;
    // A status text followed by the named files no job read.
    const auto withMissing = [&ctx](QString text) {
        if (const QString missing = notLoadedNote(ctx.missing); !missing.isEmpty()) text += QStringLiteral(" - ") + missing;
        return text;
    };
    if (ctx.has_oct && !newOct) {  // the OCT file held no volume: nothing of this load fits
        std::erase_if(unread, [](const UnreadItem& item) { return item.kind != LoadKind::Oct; });
        tellNotLoaded(QStringLiteral("Data not loaded: ") + unreadItemsText(unread));
        return;
    }
    if (!newOct && !newOcta && !candidate) {
        tellNotLoaded(withMissing(nothingLoadedText(unread)));
        return;
    }
    QString note;

    // An OCT and an OCTA of different shapes: the user keeps one of them.
    const ArrayPtr oct = newOct ? newOct : base.oct_data_raw;
    const ArrayPtr octa = newOcta ? newOcta : base.octa_data_raw;
    VolumeInstall install{.resetFlattening = true};
    if (newOct) install.oct = newOct;
    if (newOcta) install.octa = newOcta;
    install.octRange = result.oct_range;
    install.octaRange = result.octa_range;
    if (oct && octa && oct->shape() != octa->shape() && (newOct || newOcta)) {
        const quint64 generation = m_parts.store.generation();
        const bool keepOcta = askOctaSizeMismatch(m_window, oct, octa);
        if (m_parts.store.generation() != generation) {  // data changed while the question was open
            m_status->showMessage(QStringLiteral("Load discarded: the data changed while it was loading"),
                                     STATUS_TIMEOUT_MS);
            return;
        }
        if (keepOcta) {
            install.oct = ArrayPtr{};
            newOct = nullptr;
        } else {
            if (newOcta) install.octa.reset();
            else install.octa = ArrayPtr{};
            newOcta = nullptr;
            note = QStringLiteral("OCTA not loaded: size does not match OCT");
        }
    }

    ScanState next = base.withVolumes(install);
    bool segInstalled = false;
    if (candidate) {
        qorvex::CurveSetPtr set = candidate;
        if (!set->volume_size && !next.hasVolume()) {
            set = set->clone();
            set->volume_size = next.volume_size;
        }
        try {
            next = next.withCurveSet(set);
            segInstalled = true;
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Segmentation not installed: %s", e.what());
            unread.push_back({LoadKind::Seg, m_w.segPath->text(), e.message()});
        }
    }
    if (!newOct && !newOcta && !segInstalled) {
        tellNotLoaded(withMissing(nothingLoadedText(unread)));
        return;
    }

    // Everything is built: the window takes it over in one piece.
    if (ctx.reset) m_parts.resetForNewData();
    m_parts.store.install(std::move(next));
    if (newOct) m_parts.folders._remember_dir(m_w.octPath->text());
    if (newOcta) m_parts.folders._remember_dir(m_w.octaPath->text());
    if (newOct) rememberSource(LoadKind::Oct, m_w.octPath->text());
    if (newOcta) rememberSource(LoadKind::Octa, m_w.octaPath->text());
    if (segInstalled) m_parts.folders._remember_dir(m_w.segPath->text());
    m_parts.transforms.showScanView();
    m_parts.frames.showFrameCount(static_cast<int>(m_parts.store.scan().volume_size[0]));
    m_parts.transforms.showLimitsOfOctaAlone();
    // The load job's region of interest is the current view's while the
    // new OCT volume is shown as loaded.
    const bool shownAsLoaded = newOct && m_parts.store.scan().view == qorvex::ViewTransform{} && !m_parts.store.scan().isFlattenedView();
    m_parts.transforms.finishViewChange(shownAsLoaded ? result.oct_roi : std::nullopt);

    QString text = loadedStatusText(unread);
    if (!note.isEmpty()) text += QStringLiteral(" - ") + note;
    text = withMissing(text);
    if (const QString replaced = replacedValuesNote(result.replaced); !replaced.isEmpty())
        text += QStringLiteral(" - ") + replaced;
    for (const auto* items : std::initializer_list<const std::vector<UnreadItem>*>{&ctx.missing, &unread})
        for (const auto& item : *items)
            qCWarning(lcStrataView, "Not loaded: %s %s %s", qUtf8Printable(itemName(item.kind)),
                      qUtf8Printable(item.path), qUtf8Printable(item.reason));
    // A load that left files out says so until the next message.
    const bool partial = !ctx.missing.empty() || !unread.empty() || !note.isEmpty();
    m_status->showMessage(text, partial ? STATUS_LOAD_FAILED_TIMEOUT_MS : STATUS_TIMEOUT_MS);
    if (newOct && m_parts.store.scan().oct_data) m_parts.geometry.updateResolutionDlg();
    m_parts.readouts._update_data_status_bar();
}
