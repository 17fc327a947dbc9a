// Loading: the Load Data action, the background volume load and the install
// of its result.

#include "StrataView.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "loading/drop_routing.h"
#include "loading/load_jobs.h"
#include "loading/loader_settings.h"
#include "loading/volume_load_worker.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/guard.h"
#include "qorvex/workers/job_runner.h"
#include "qorvex/widgets/prompter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

namespace {

// An empty path, a missing file and a directory all give false, so loadData leaves out an OCTA or
// segmentation field holding one of these as if it were blank.
bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// The blocker lasts until the function returns, so the field emits no textChanged and slots
// connected to it do not run.
void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

}  // namespace

LoadJob StrataView::loadJobFor(LoadKind kind, const QString& path) const {
    return loaderJob(kind, path, data_loader_settings.get());
}

// Checks the three path fields, records in a LoadContext what was asked for, and hands one job per
// usable file to _start_volume_load. The scan itself is not touched here; the result comes back
// later through _on_volume_load_finished, which uses the context's mode to pick
// _apply_loadData_result.
void StrataView::loadData() {
    auto& u = *ui;
    const QString octPath = u.lineEdit_OCTFilename->text();
    const QString octaPath = u.lineEdit_OCTAFilename->text();
    const QString segPath = u.lineEdit_SegFilename->text();
    // A named OCT file that cannot be read refuses the whole load: what is
    // named beside it belongs to that volume, not to the one loaded now.
    if (!octPath.isEmpty()) {
        if (const QString problem = fileReadProblem(octPath); !problem.isEmpty()) {
            u.statusbar->showMessage(QStringLiteral("Data not loaded: OCT file '%1' (%2)").arg(octPath, problem),
                                     STATUS_TIMEOUT_MS);
            return;
        }
    }
    if (!isRegularFile(octPath) && !isRegularFile(octaPath) && !isRegularFile(segPath)) {
        u.statusbar->showMessage(QStringLiteral("Invalid file path"), STATUS_TIMEOUT_MS);
        return;
    }
    // Refused before anything changes.
    if (_volume_load_worker) {
        u.statusbar->showMessage(QStringLiteral("A volume load is already in progress"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    LoadContext ctx;
    ctx.mode = QStringLiteral("loadData");
    ctx.has_oct = isRegularFile(octPath);
    ctx.has_octa = isRegularFile(octaPath);
    ctx.has_seg = isRegularFile(segPath);
    ctx.keep_curve = !ctx.has_seg && m_scan.curve_data_dict != nullptr;
    // Decides whether the result replaces the scan or is added to it. A new OCT file replaces it;
    // an OCTA file alone, with an OCT already loaded, gives false and joins the current data. An
    // empty window counts as a reset too.
    ctx.reset = ctx.has_oct || (!m_scan.oct_data && !m_scan.octa_data && !m_scan.curve_data_dict);
    setTextBlocked(u.lineEdit_OCTFilename, octPath);
    setTextBlocked(u.lineEdit_OCTAFilename, octaPath);
    setTextBlocked(u.lineEdit_SegFilename, segPath);
    std::vector<LoadJob> jobs;
    if (ctx.has_oct) jobs.push_back(loadJobFor(LoadKind::Oct, octPath));
    if (ctx.has_octa) jobs.push_back(loadJobFor(LoadKind::Octa, octaPath));
    if (ctx.has_seg) jobs.push_back(loadJobFor(LoadKind::Seg, segPath));
    // The has flags asked the file system again, so a file that vanished after the first check can
    // leave no job.
    if (jobs.empty()) {
        u.statusbar->showMessage(QStringLiteral("No data was loaded"), STATUS_TIMEOUT_MS);
        return;
    }
    _start_volume_load(std::move(jobs), ctx);
}

// False means a load is already running and nothing was changed; true means the job was started,
// not that it succeeded. One load runs at a time because the worker, context, dialog and preview
// flag are single members.
bool StrataView::_start_volume_load(std::vector<LoadJob> jobs, const LoadContext& ctx) {
    if (_volume_load_worker) {
        ui->statusbar->showMessage(QStringLiteral("A volume load is already in progress"),
                                   STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return false;
    }
    // Copied, since the caller's context may be a local that is gone when the callbacks run, and
    // stored before the start so that they find it.
    _volume_load_ctx = std::make_shared<LoadContext>(ctx);
    ui->statusbar->showMessage(QStringLiteral("Loading Data..."));
    // repaint draws the message at once instead of waiting for the next pass of the event loop.
    ui->statusbar->repaint();
    // The dialog comes first: it may pump events, and a short load must
    // find it there when it ends.
    _volume_load_progress = _create_progress_dialog(QStringLiteral("Loading Data"), QStringLiteral("Loading Data..."),
                                                    100, true, [this] { _cancel_volume_load(); });
    VolumeLoadCallbacks callbacks;
    callbacks.progress = [this](int value, const QString& text) {
        if (_volume_load_progress) _update_progress_dialog(_volume_load_progress, value, text);
    };
    callbacks.partial = [this](LoadKind kind, const ArrayPtr& volume) { _on_volume_load_partial(kind, volume); };
    callbacks.finished = [this](LoadResult result) { _on_volume_load_finished(std::move(result)); };
    callbacks.failed = [this](const qorvex::workers::JobFailure& failure) { _on_volume_load_failed(failure); };
    qorvex::workers::Job* job =
        startVolumeLoad(this, std::move(jobs), std::move(callbacks),
                        {.generation = m_scan.generation, .current = [this] { return m_scan.generation; }});
    _volume_load_worker = job;
    // A load whose outcome was dropped (the data changed under it) ends here.
    connect(job, &qorvex::workers::Job::finished, this, [this, job] {
        // The finished and failed callbacks clear the worker pointer through endVolumeLoad. If it
        // still equals this job, neither has run and the load must be closed here; a newer load's
        // pointer differs and is left alone.
        if (_volume_load_worker != job) return;
        restoreDropPaths(endVolumeLoad(QStringLiteral("Load discarded")));
        ui->statusbar->showMessage(QStringLiteral("Load discarded: the data changed while it was loading"),
                                   STATUS_TIMEOUT_MS);
    });
    return true;
}

// Only asks the job to stop. The worker pointer stays set, so new loads are refused until the job
// has reported its end.
void StrataView::_cancel_volume_load() {
    if (_volume_load_worker) _volume_load_worker->cancel();
}

// An early volume is a preview on the plots only: the window's data change
// when the whole load is applied, so a cancelled or failed load leaves them as
// they were.
void StrataView::_on_volume_load_partial(LoadKind kind, const ArrayPtr& volume) {
    const QString mode = _volume_load_ctx ? _volume_load_ctx->mode : QString();
    if (mode != QLatin1String("loadData") && mode != QLatin1String("drop")) return;
    // An OCT volume is previewed, an OCTA volume only while the window has no OCT data, and a
    // segmentation not at all.
    if (!volume || (kind != LoadKind::Oct && !(kind == LoadKind::Octa && !m_scan.oct_data))) return;
    if (strataPanel) {
        const char* what = kind == LoadKind::Oct ? "Progressive OCT plot upload failed: %1"
                                                 : "Progressive OCTA plot upload failed: %1";
        qorvex::Guard(lcStrataView, "progressive upload").warning().message(QString::fromLatin1(what)).run([&] {
            strataPanel->_ensureVolumeDataOnPlots(volume);
            // Tells endVolumeLoad that the plots show a volume the scan does not hold and must be
            // refreshed.
            _volume_load_previewed = true;
        });
    }
    // Lets the plots repaint and a click on Cancel get through. Other handlers can run inside this
    // call, so load state read before it may be out of date afterwards.
    QCoreApplication::processEvents();
}

// Puts the path fields back for a drop only; after a failed loadData the paths the user entered
// stay for another try. A null context is ignored.
void StrataView::restoreDropPaths(const std::shared_ptr<LoadContext>& ctx) {
    if (ctx && ctx->mode == QLatin1String("drop")) restorePathTexts(*ctx);
}

// The common end of a load, whether it finished, failed, was cancelled or was dropped. It clears
// the members of the running load and hands the context to the caller, which needs it to apply the
// result or restore the paths. A second call would get null.
std::shared_ptr<LoadContext> StrataView::endVolumeLoad(const std::optional<QString>& text) {
    _volume_load_worker = nullptr;
    if (std::exchange(_volume_load_previewed, false) && strataPanel)
        qorvex::Guard(lcStrataView, "endVolumeLoad").warning().run([this] {
            strataPanel->_refreshGUI(UpdateUIItems{});  // the plots get the window's own volume back
        });
    if (_volume_load_progress) {
        QProgressDialog* dialog = _volume_load_progress;
        // Cleared before the last update, so a progress callback that runs meanwhile finds no
        // dialog to write to.
        _volume_load_progress = nullptr;
        _update_progress_dialog(dialog, 100, text);
    }
    return std::exchange(_volume_load_ctx, nullptr);
}

void StrataView::_on_volume_load_finished(LoadResult result) {
    // The load is closed before its result is applied, so the old volume is back on the plots
    // first and the worker pointer is already null while the mismatch question is open.
    const std::shared_ptr<LoadContext> ctx = endVolumeLoad();
    // A missing context gives an empty mode, which matches no branch below, so ctx is dereferenced
    // only when it exists.
    const QString mode = ctx ? ctx->mode : QString();
    try {
        if (mode == QLatin1String("loadData")) {
            _apply_loadData_result(std::move(result), *ctx);
        } else if (mode == QLatin1String("drop")) {
            _apply_drop_load_result(std::move(result), *ctx);
        } else if (mode == QLatin1String("qvd_mat_drop")) {
            _on_qvd_mat_drop_finished(result, *ctx);
        } else {
            qCWarning(lcStrataView, "Unknown volume load mode: %s", qUtf8Printable(mode));
        }
    } catch (const std::exception& e) {
        qCCritical(lcStrataView, "Failed to apply loaded volume data: %s", e.what());
        ui->statusbar->showMessage(QStringLiteral("Failed to apply loaded data: %1").arg(QString::fromUtf8(e.what())),
                                   STATUS_TIMEOUT_MS);
    }
}

// A cancel arrives here as well, told apart by the cancelled flag. Both cases close the load and
// restore dropped paths, but a cancel is not logged as an error.
void StrataView::_on_volume_load_failed(const qorvex::workers::JobFailure& failure) {
    restoreDropPaths(endVolumeLoad(failure.cancelled ? QStringLiteral("Load cancelled") : QStringLiteral("Load failed")));
    if (failure.cancelled) {
        ui->statusbar->showMessage(QStringLiteral("Load cancelled"), STATUS_LOAD_REFUSED_TIMEOUT_MS);
        return;
    }
    qCCritical(lcStrataView, "Volume load failed: %s", qUtf8Printable(failure.message));
    ui->statusbar->showMessage(QStringLiteral("Failed to load volume data: %1").arg(failure.message), STATUS_TIMEOUT_MS);
}

// True means the OCT is given up for the OCTA. Any answer but Yes counts as No, which is also the
// default button, so the OCT is kept unless the user agrees. Both arrays must be non-null.
bool StrataView::askOctaSizeMismatch(const ArrayPtr& oct, const ArrayPtr& octa) {
    const auto answer = qorvex::prompter().question(
        this, QStringLiteral("Data Size Mismatch"),
        QStringLiteral("The OCTA data size %1 does not match the loaded OCT data size %2.\n\n"
                       "Loading it will remove the OCT data. Do you want to continue?")
            .arg(octa->shapeText(), oct->shapeText()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

// Builds the complete new state in next while m_scan stays as it was, then swaps it in. Each early
// return, and an exception caught by _on_volume_load_finished, therefore leaves the scan unchanged
// up to the reset and installScan.
void StrataView::_apply_loadData_result(LoadResult result, const LoadContext& ctx) {
    auto& u = *ui;
    // After a reset the old volumes and curves take no part in the checks below; otherwise the new
    // items are laid over the current scan.
    const ScanState base = ctx.reset ? m_scan.fresh() : m_scan;
    ArrayPtr newOct = ctx.has_oct ? result.oct : nullptr;
    ArrayPtr newOcta = ctx.has_octa ? result.octa : nullptr;
    const qorvex::CurveSetPtr candidate = ctx.has_seg ? result.curve : nullptr;
    std::vector<UnreadItem> unread = result.unread;
    if (ctx.has_oct && !newOct) {  // the OCT file held no volume: nothing of this load fits
        // Only the OCT entries are kept, so the message names the file that stopped the load and
        // not those beside it.
        std::erase_if(unread, [](const UnreadItem& item) { return item.kind != LoadKind::Oct; });
        u.statusbar->showMessage(QStringLiteral("Data not loaded: ") + unreadItemsText(unread), STATUS_TIMEOUT_MS);
        return;
    }
    if (!newOct && !newOcta && !candidate) {
        u.statusbar->showMessage(nothingLoadedText(unread), STATUS_TIMEOUT_MS);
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
    // Asked only when this load brings a volume: a segmentation alone does not raise the question.
    // Shapes of 200x512x512 and 200x256x512 would.
    if (oct && octa && oct->shape() != octa->shape() && (newOct || newOcta)) {
        // The question lets other events run, and base was taken from the scan before it.
        // Installing on top of a scan changed since then would undo that change.
        const quint64 generation = m_scan.generation;
        const bool keepOcta = askOctaSizeMismatch(oct, octa);
        if (m_scan.generation != generation) {  // data changed while the question was open
            u.statusbar->showMessage(QStringLiteral("Load discarded: the data changed while it was loading"),
                                     STATUS_TIMEOUT_MS);
            return;
        }
        if (keepOcta) {
            // A null pointer asks for the OCT to be removed, unlike an unset field. Clearing
            // newOct also keeps its folder from being remembered and its region of interest from
            // being used.
            install.oct = ArrayPtr{};
            newOct = nullptr;
        } else {
            // A refused new OCTA leaves the field unset, so one already in base stays. An old OCTA
            // that does not fit a new OCT is removed with a null pointer.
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
            // Cloned before the size is written, because the pointer is shared with the load
            // result.
            set = set->clone();
            set->volume_size = next.volume_size;
        }
        try {
            // next is assigned only if withCurveSet returns. On a HostError it keeps the volumes,
            // which are still installed, and the segmentation is reported as unread.
            next = next.withCurveSet(set);
            segInstalled = true;
        } catch (const qorvex::HostError& e) {
            qCWarning(lcStrataView, "Segmentation not installed: %s", e.what());
            unread.push_back({LoadKind::Seg, u.lineEdit_SegFilename->text(), e.message()});
        }
    }
    // Needed a second time: a declined OCTA or a refused segmentation can leave nothing to install
    // although the first check passed.
    if (!newOct && !newOcta && !segInstalled) {
        u.statusbar->showMessage(nothingLoadedText(unread), STATUS_TIMEOUT_MS);
        return;
    }

    // Everything is built: the window takes it over in one piece.
    if (ctx.reset) _reset_for_new_data(false);
    // next is moved from here, so the lines below read m_scan.
    installScan(std::move(next));
    if (newOct) _remember_dir(u.lineEdit_OCTFilename->text());
    if (newOcta) _remember_dir(u.lineEdit_OCTAFilename->text());
    if (segInstalled) _remember_dir(u.lineEdit_SegFilename->text());
    showScanView();
    const int frames = static_cast<int>(m_scan.volume_size[0]);
    u.lineEdit_totalFrame->setText(QString::number(frames));
    // Set after installScan because lowering the maximum can change the value: at frame 300, a
    // scan of 200 frames pulls it to 200 and Qt emits valueChanged, whose slots should meet the
    // new scan.
    u.spinBox_frameIdx->setMaximum(frames);
    // The load job's region of interest is the current view's while the
    // new OCT volume is shown as loaded.
    const bool shownAsLoaded = newOct && m_scan.view == qorvex::ViewTransform{} && !m_scan.isFlattenedView();
    finishViewChange(shownAsLoaded ? result.oct_roi : std::nullopt);

    QString text = loadedStatusText(unread);
    if (!note.isEmpty()) text += QStringLiteral(" - ") + note;
    if (const QString replaced = replacedValuesNote(result.replaced); !replaced.isEmpty())
        text += QStringLiteral(" - ") + replaced;
    // The status message times out, so the reason for each skipped item also goes to the log.
    for (const auto& item : unread)
        qCWarning(lcStrataView, "Not loaded: %s %s %s", qUtf8Printable(itemName(item.kind)),
                  qUtf8Printable(item.path), qUtf8Printable(item.reason));
    u.statusbar->showMessage(text, STATUS_TIMEOUT_MS);
    if (newOct && m_scan.oct_data) updateResolutionDlg();
    _update_data_status_bar();
}
