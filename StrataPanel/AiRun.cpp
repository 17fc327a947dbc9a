// The AI segmentation run: the device and model-variant choice, the model
// and session load, the input preparation, the worker and its dialog, and
// the installation of its result or report of its failure.

#include "StrataPanel/AISegPreparation.h"
#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/AiRun.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/guard.h"
#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/widgets/prompter.h"
#include "qorvex/workers/job_runner.h"
#include "utils/modelutils/model_utils.h"
#include "utils/weightstore/weightstore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>

using qorvex::ArrayPtr;
using qorvex::CurveSetPtr;
using qorvex::DataProcessing;
using qorvex::ValueError;

namespace {

// Runs one segmentation on the GUI thread up to the point where a worker takes over. A click leads
// through checks and a progress dialog to an optional background download, then to loading the
// session, preparing the inputs and starting the worker, whose signals bring back progress, a
// result or a failure. The session outlives a run and is reused until the device or the sparse
// choice changes. Progress updates pump events, so the dialog may be closed or the state changed
// between two steps; that is why the steps recheck the data, the cancel flag and the current
// worker.
const QString kAiTitle = QStringLiteral("AI Segmentation");
const QString kModelFileMissing = QStringLiteral(
    "Failed to load model file. The model may not have been properly reassembled from chunks. Please reinstall the "
    "package.");
constexpr char kSparseModelFile[] = "stratamodel_sparse.enc";

QString sparseModelFile() {
    return QDir(weightstore::ModelFileManager::instance().package_model_dir).filePath(kSparseModelFile);
}

// Whether the store makes the model file ready without the network (a
// failure here is reported by the download that follows).
bool readyLocally(weightstore::ModelFileManager& store) {
    try {
        return store.ensure_model_ready();
    } catch (const std::exception& e) {
        // An exception counts as "not ready", so the caller goes on to the download instead of
        // ending the run here.
        qCWarning(lcStrataPanel, "The model file is not ready: %s", e.what());
        return false;
    }
}

// The dialog text for the store's console text while it downloads.
std::optional<QString> downloadText(const QString& console) {
    // Console text such as "  45% \n" becomes "Downloading AI model...\n45%"; text that is blank
    // after trimming gives no label, so the last one stays.
    const QString line = console.trimmed();
    if (line.isEmpty()) return std::nullopt;
    return QStringLiteral("Downloading AI model...\n") + line;
}

// Any nonzero (or NaN) depth in the curve; a missing curve holds none.
bool holdsBoundary(const qorvex::CurveSet& set, const QString& key) {
    const ArrayPtr curve = set.curve(key);
    if (!curve) return false;
    bool any = false;
    qorvex::visitDType(curve->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        qorvex::forEachRun<T>(*curve, [&](const T* p, std::int64_t stride, std::int64_t n) {
            // NaN compares unequal to zero and therefore counts as a drawn depth. Once one such
            // cell is found the loop stops, and the runs that follow end at their first test.
            for (std::int64_t i = 0; i < n && !any; ++i) any = !(p[i * stride] == T{});
        });
    });
    return any;
}

// The busy cursor while the GUI thread waits on the model (a first use may
// download it).
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack, so a copy would restore once more than was set and
    // take off a cursor that belongs to someone else.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

AiRun::AiRun(AiRunControls controls, std::shared_ptr<PanelHost> host, QWidget* dialogParent)
    : m_controls(controls), m_runButton(controls.run), m_host(std::move(host)), m_dialogParent(dialogParent) {
    // AUTO takes entry 0, so m_devices[i] sits at entry i + 1 of the box; _run_ai_seg relies on
    // this shift and on the list keeping its order.
    m_controls.device->addItem(QStringLiteral("AUTO"));
    m_devices = get_available_devices();
    for (const auto& device : m_devices) m_controls.device->addItem(device.name);
    // Set before the signal is connected, so filling the box does not run onGPU_changed.
    m_controls.device->setCurrentIndex(0);
    connect(m_controls.device, &QComboBox::currentIndexChanged, this,
            qorvex::Guard(lcStrataPanel, "onGPU_changed").slot([this] { onGPU_changed(); }));
    connect(m_controls.run, &QPushButton::clicked, this, qorvex::Guard(lcStrataPanel, "on_AISeg").slot([this] { on_AISeg(); }));
    m_controls.sparse->hide();
    // clicked, not toggled: only the user's clicks reach the handler.
    connect(m_controls.sparse, &QCheckBox::clicked, this,
            qorvex::Guard(lcStrataPanel, "onSparseCheckBoxChanged").slot([this] { onSparseCheckBoxChanged(); }));

    m_controls.interpolationSwitch->setIconSize(QSize(21, 21));
    connect(m_controls.interpolationSwitch, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onSwitchInterpolation").slot([this] { onSwitchInterpolation(); }));
    connect(m_controls.interpolationRestart, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "onRunInterpolation").slot([this] { onRunInterpolation(); }));
    showInterpolationState();
}

AiRun::~AiRun() = default;

strataview::AISegWorker* AiRun::worker() const { return m_worker; }

QProgressDialog* AiRun::progressDialog() const { return m_progress; }

qorvex::workers::Job* AiRun::modelJob() const { return m_modelJob; }

void AiRun::showStatus(const QString& text, int timeout) const {
    if (!m_host) return;
    if (QStatusBar* bar = m_host->statusbar()) bar->showMessage(text, timeout);
}

void AiRun::endProgress(const std::optional<QString>& text) {
    // The member is cleared before the update because the update runs events: a handler called
    // from there must not find this dialog as the run's own. The local QPointer tells afterwards
    // whether the dialog still exists. With no dialog open the method does nothing, so calling it
    // twice is harmless.
    const QPointer<QProgressDialog> dialog = m_progress;
    m_progress = nullptr;
    if (dialog) _update_progress_dialog(dialog, 100, text);
    if (dialog) dialog->deleteLater();
}

void AiRun::endRun(const std::optional<QString>& text) {
    endProgress(text);
    m_controls.run->setEnabled(true);
}

bool AiRun::cancelledBeforeStart() {
    // The flag changes only while events run, so callers ask after each step that pumps them. On
    // true the button and dialog are already dealt with and the caller just returns.
    if (!m_cancelRequested) return false;
    qCInfo(lcStrataPanel, "AI segmentation cancelled by the user");
    endRun(std::nullopt);
    showStatus(QStringLiteral("AI segmentation cancelled"), 5000);
    return true;
}

void AiRun::onGPU_changed() {
    // The device is fixed when a session is created, so the next run has to load the model again
    // for the new choice.
    m_session.reset();
    qCInfo(lcStrataPanel, "Device selection changed to: %s", qUtf8Printable(m_controls.device->currentText()));
}

// The two variants use different model files and channel counts, so a session made for one must
// not serve the other.
void AiRun::onSparseCheckBoxChanged() { m_session.reset(); }

void AiRun::on_AISeg() {
    if (!m_host) return;
    // A worker pointer that is still set means a run whose end has not been handled yet; a second
    // one would overwrite m_worker, m_runKey and m_runGeneration.
    if (m_worker) {
        showStatus(QStringLiteral("AI segmentation already running\u2026"), 3000);
        return;
    }
    if (!m_host->oct_data()) {
        showStatus(QStringLiteral("No OCT data to segment"), 5000);
        return;
    }
    if (const CurveSetPtr set = m_host->gCurve_data()) {
        // Only these two boundaries are looked at: a set that holds depths in other curves alone
        // is replaced without a question.
        const bool hasCurves =
            holdsBoundary(*set, QStringLiteral("RPEBM")) || holdsBoundary(*set, QStringLiteral("ILM"));
        // No is the preselected button, and an answer other than Yes leaves the curves and the
        // controls as they are.
        if (hasCurves &&
            qorvex::prompter().question(m_dialogParent, kAiTitle, QStringLiteral("Do you want to cover the current curve data?"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // Read once and handed on, so that the model file and the channel count of this run follow the
    // same choice.
    const bool sparse = m_controls.sparse->isChecked();

    // The dialog has no Cancel button; closing it stops the run: before the
    // worker starts at the next step, after that at the worker's next batch.
    m_cancelRequested = false;
    // QProgressDialog emits canceled when it is closed, also when the code closes it. A run that
    // ended without a worker can therefore leave m_cancelRequested set, which is why the flag is
    // cleared just before a new dialog is made.
    m_progress = _create_progress_dialog(
        QStringLiteral("AI Layer Segmentation"), QStringLiteral("Loading AI model..."), true, [this] {
            // While a download runs there is no worker yet, so closing the dialog both cancels the
            // job and sets the flag. If the download still succeeds, the flag stops the run in
            // _run_ai_seg.
            if (m_modelJob) m_modelJob->cancel();
            if (!m_worker) {
                m_cancelRequested = true;
            } else if (m_worker->isRunning() && !m_worker->isCancelled()) {
                qCInfo(lcStrataPanel, "AI segmentation cancelled by the user");
                m_worker->cancel();
            }
        });
    m_controls.run->setEnabled(false);
    // The store is needed only for the normal model with no session at hand. A kept session needs
    // no file, the sparse model lies in the package folder, and a resolver supplies its own path.
    if (!m_session && !sparse && !m_modelFileResolver) {
        weightstore::ModelFileManager& store = m_modelStore ? *m_modelStore : weightstore::ModelFileManager::instance();
        if (!readyLocally(store)) {
            _fetch_ai_model(store);
            return;
        }
        _run_ai_seg(sparse, store.model_file);
        return;
    }
    _run_ai_seg(sparse, std::nullopt);
}

void AiRun::_fetch_ai_model(weightstore::ModelFileManager& store) {
    // A first use downloads the model: in the background, with the dialog's
    // Cancel button and the store's overall deadline.
    showStatus(QStringLiteral("Downloading AI model..."));
    if (m_progress) m_progress->setCancelButtonText(QStringLiteral("Cancel"));
    _update_progress_dialog(m_progress, 10, QStringLiteral("Downloading AI model..."));
    // The job holds the store by reference, so the store must outlive it. The first function does
    // the fetching; the other two handle its path or its failure.
    m_modelJob = qorvex::workers::runJob(
        this,
        [&store](const qorvex::workers::JobControl& control) {
            weightstore::FetchRequest request;
            request.cancelled = [&control] { return control.cancelled(); };
            request.observer = [&control](const QString& text) {
                // The value stays at 10, the same as set before the job started, so only the label
                // moves during the download.
                if (const auto label = downloadText(text)) control.progress(10, *label);
            };
            const weightstore::ModelFileResult result = store.fetch_model_file(request);
            if (!result.path) throw qorvex::HostError(result.failure.isEmpty() ? kModelFileMissing : result.failure);
            return *result.path;
        },
        [this](const QString& path) {
            // Cleared first, so that closing the dialog from here on acts on the run and not on a
            // finished job.
            m_modelJob = nullptr;
            // A null text removes the button again; for the rest of the run closing the dialog is
            // the way to cancel.
            if (m_progress) m_progress->setCancelButtonText(QString());
            _run_ai_seg(false, path);
        },
        [this](const qorvex::workers::JobFailure& failure) {
            m_modelJob = nullptr;
            // A cancel is told apart from a failure: it is logged as information and ends the
            // dialog without an error text.
            if (failure.cancelled) {
                qCInfo(lcStrataPanel, "AI model download cancelled by the user");
                endRun(std::nullopt);
                showStatus(QStringLiteral("AI model download cancelled"), 5000);
                return;
            }
            qCCritical(lcStrataPanel, "Failed to load AI model: %s", qUtf8Printable(failure.message));
            endRun(QStringLiteral("Load AI model failed!"));
            showStatus(QStringLiteral("Failed to load AI Model: ") + failure.message, 10000);
        });
    connect(m_modelJob, &qorvex::workers::Job::progressed, this, [this](int value, const QString& text) {
        if (m_progress) _update_progress_dialog(m_progress, value, text);
    });
}

void AiRun::_run_ai_seg(bool sparse, const std::optional<QString>& modelFile) {

    if (!m_session) {
        try {
            showStatus(QStringLiteral("Loading AI model..."), 5000);
            _update_progress_dialog(m_progress, 10, QStringLiteral("Loading AI model..."));
            qorvex::InferenceModel model;
            int deviceId = 0;
            bool preferGpu = true;
            {
                const BusyCursor busy;
                // The order is the caller's file, then the resolver, then the packaged sparse
                // file. From on_AISeg only a sparse run reaches the last one, since a normal run
                // without a session or resolver brings its path along.
                const std::optional<QString> path =
                    modelFile ? modelFile : m_modelFileResolver ? m_modelFileResolver(sparse) : sparseModelFile();
                if (!path) throw qorvex::HostError(kModelFileMissing);
                model = strataview::loadDLModel(*path, QString::fromLatin1(strataview::DEFAULT_MODEL_KEY));
            }
            const int index = m_controls.device->currentIndex();
            // Entry 0 is AUTO, and -1, an empty selection, is treated alike: both keep device 0
            // with the GPU preferred.
            if (index <= 0) {
                qCInfo(lcStrataPanel, "Using AUTO device selection - best available device will be chosen");
            } else {
                // With three devices the entries run from 0 to 3: entry 3 reads m_devices[2], and
                // an index of 4 would throw here instead of reading past the end.
                if (static_cast<std::size_t>(index) > m_devices.size())
                    throw ValueError(QStringLiteral("no device behind entry %1 of the device box").arg(index));
                const InferenceDevice& device = m_devices[static_cast<std::size_t>(index - 1)];
                deviceId = device.id;
                preferGpu = device.provider != QLatin1String(qorvex::CPU_PROVIDER);
                qCInfo(lcStrataPanel, "Using device: %s (provider: %s, device_id: %d)", qUtf8Printable(device.name),
                       qUtf8Printable(device.provider), deviceId);
            }
            m_session = qorvex::create_onnx_session(model, deviceId, preferGpu, QStringLiteral("basic"));
            showStatus(QStringLiteral("AI model Loaded"), 5000);
        } catch (const std::exception& e) {
            qCCritical(lcStrataPanel, "Failed to load AI model: %s", e.what());
            // m_session is assigned only by a successful creation, so it is still empty here and
            // the next click tries the load again.
            endRun(QStringLiteral("Load AI model failed!"));
            showStatus(QStringLiteral("Failed to load AI Model"), 5000);
            return;
        }
    }

    // Checked a second time because events ran during the download or load, and the data seen at
    // the click may be gone.
    if (!m_host || !m_host->oct_data()) {
        showStatus(QStringLiteral("No OCT data to segment"), 5000);
        endRun(std::nullopt);
        return;
    }
    if (cancelledBeforeStart()) return;

    // Any exception up to the worker's start ends in the one handler below, so the steps in
    // between throw instead of cleaning up themselves.
    try {
        // The volume of the current view, and the data generation it belongs to.
        m_runGeneration = m_host->dataGeneration();
        strataview::AISegView view;
        view.is_flatten = m_host->flattenedView();
        view.volume = view.is_flatten ? m_host->oct_data_flatten() : m_host->oct_data();
        view.flatten_offset = m_host->flatten_offset();
        QSpinBox* roiTop = m_host->spinBox_roi_top();
        QSpinBox* roiBot = m_host->spinBox_roi_bot();
        if (!roiTop || !roiBot) throw ValueError(QStringLiteral("the depth ROI boxes are gone"));
        // A bottom of 0 means "find the range": with 120 and 480 the ROI is {120, 480}, but with
        // 120 and 0 it stays unset and the top value is ignored.
        const bool automaticRoi = roiBot->value() == 0;
        if (!automaticRoi) view.roi = std::pair{roiTop->value(), roiBot->value()};
        _update_progress_dialog(m_progress, 30, QStringLiteral("Preparing data..."));
        showStatus(QStringLiteral("Preparing data\u2026"));
        // The progress update above ran events, so a close of the dialog is noticed here, before
        // the preparation starts.
        if (cancelledBeforeStart()) return;
        strataview::AISegInputs inputs = strataview::prepareAISegInputs(view);
        inputs.ort_session = m_session;
        inputs.input_channels = sparse ? 1 : 3;
        if (automaticRoi) {
            // Shows the range the preparation chose. If the bottom box then holds a nonzero value,
            // the next run takes both boxes as a given range.
            roiTop->setValue(static_cast<int>(inputs.top));
            roiBot->setValue(static_cast<int>(inputs.bottom));
        }

        QComboBox* permuteBox = m_host->comboBox_permute();
        QComboBox* flipBox = m_host->comboBox_flip();
        if (!permuteBox || !flipBox) throw ValueError(QStringLiteral("the view boxes are gone"));
        inputs.permute = permuteBox->currentText();
        inputs.flip = flipBox->currentText();
        // Kept for the end of the run: the user may show another view by then, and the result
        // belongs to the one it was computed from.
        m_runKey = DataProcessing::generate_curve_dict_key(inputs.permute, inputs.flip);
        const qorvex::CurveStorePtr store = m_host->curve_data_dict();
        if (!store) throw ValueError(QStringLiteral("no curve data for the view %1").arg(*m_runKey));
        const CurveSetPtr entry = store->get(*m_runKey);
        inputs.flatten_baseline = entry->flatten_baseline;
        inputs.existing_volume_size = entry->volume_size;

        _update_progress_dialog(m_progress, 40, QStringLiteral("Running segmentation..."));
        showStatus(QStringLiteral("Running AI segmentation\u2026"));
        if (cancelledBeforeStart()) return;

        auto* worker = new strataview::AISegWorker(std::move(inputs), this);
        m_worker = worker;
        const QPointer<strataview::AISegWorker> self(worker);
        // A signal can be handled after its run has ended or another has begun; only the current
        // worker's get through. The test of self matters because after the end both pointers may
        // be null and would compare equal.
        const auto current = [this, self] { return self && m_worker == self; };
        connect(worker, &strataview::AISegWorker::progress, this,
                qorvex::Guard(lcStrataPanel, "_on_ai_seg_progress").slot([this, current](int v, const QString& t) {
                    if (current()) _on_ai_seg_progress(v, t);
                }));
        connect(worker, &strataview::AISegWorker::finished_ok, this,
                qorvex::Guard(lcStrataPanel, "_on_ai_seg_finished")
                    .slot([this, current](const CurveSetPtr& c, const ArrayPtr& l, double s) {
                        if (current()) _on_ai_seg_finished(c, l, s);
                    }));
        connect(worker, &strataview::AISegWorker::failed, this,
                qorvex::Guard(lcStrataPanel, "_on_ai_seg_failed").slot([this, current](const QString& m) {
                    if (current()) _on_ai_seg_failed(m);
                }));
        // Started last, once the three signals are connected, so that no early progress or failure
        // is lost.
        worker->start();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        qCCritical(lcStrataPanel, "AI segmentation failed during preparation: %s", e.what());
        // The worker exists only if the failure came after its creation; before that the pointer
        // is null and the delete does nothing.
        delete m_worker.data();
        m_worker = nullptr;
        endRun(QStringLiteral("AI segmentation failed!"));
        showStatus(QStringLiteral("AI segmentation failed: ") + what, 8000);
        // The message box waits for the user while events run, so it comes after the dialog,
        // button and worker pointer have been reset.
        qorvex::prompter().warning(m_dialogParent, kAiTitle, QStringLiteral("AI segmentation failed:\n") + what);
    }
}

void AiRun::_on_ai_seg_progress(int value, const QString& text) {
    // The status first: the dialog update pumps events, and the run's end may
    // be handled in there; its message must stay the last one.
    showStatus(text);
    if (m_progress) _update_progress_dialog(m_progress, value, text);
}

void AiRun::_on_ai_seg_finished(const CurveSetPtr& curve_data, const ArrayPtr& fluid_data, double elapsed) {
    // Whatever happens below, the run is over.
    struct RunEnd {
        AiRun* run;
        ~RunEnd() {
            // The destructor also runs on the early returns below, and the guard keeps an
            // exception from leaving it, which would end the program.
            qorvex::Guard(lcStrataPanel, "_on_ai_seg_finished").run([this] {
                run->m_controls.run->setEnabled(true);
                if (run->m_worker) run->m_worker->deleteLater();
                run->m_worker = nullptr;
                run->endProgress(std::nullopt);  // still open when a step failed
            });
        }
    } runEnd{this};

    qorvex::Guard(lcStrataPanel, "_on_ai_seg_finished").run([&] {
        if (!m_host || !curve_data) return;
        const std::optional<QString> key = m_runKey;
        const qorvex::CurveStorePtr store = m_host->curve_data_dict();
        // A result belongs to the data it was made from: after a reload, a
        // reset or any other change of the data it is dropped.
        QString stale;
        // The checks go from cheap to detailed, and the later ones need the store and key the
        // earlier ones establish. A result without a volume size skips the size test but still has
        // its curves checked.
        if (m_host->dataGeneration() != m_runGeneration)
            stale = QStringLiteral("the data changed during the run");
        else if (!store || !key)
            stale = QStringLiteral("no curve data to hold it");
        else if (curve_data->volume_size && *curve_data->volume_size != store->volumeSize())
            stale = QStringLiteral("its volume size does not match the loaded data");
        else {
            const auto shape = qorvex::ViewTransform::fromCurveKey(*key).viewShape(store->volumeSize());
            for (const auto& [name, curve] : curve_data->curves)
                if (!curve || curve->shape() != qorvex::Shape{shape[0], shape[2]})
                    stale = QStringLiteral("its curves do not fit the loaded data");
        }
        if (!stale.isEmpty()) {
            qCWarning(lcStrataPanel, "AI segmentation result discarded: %s", qUtf8Printable(stale));
            endProgress(QStringLiteral("Segmentation discarded"));
            showStatus(QStringLiteral("AI segmentation result discarded: ") + stale, 8000);
            return;
        }

        const CurveSetPtr previous = store->get(*key);
        // Carries the size over from the set being replaced when the result has none, so that the
        // information is not lost with the old set.
        if (previous->volume_size && !curve_data->volume_size) curve_data->volume_size = previous->volume_size;
        m_host->installAiResult(qorvex::ViewTransform::fromCurveKey(*key), curve_data, fluid_data);
        m_fluidData = fluid_data;

        // Closed before the message is shown, because closing runs events that could put another
        // text in the status bar.
        endProgress(QStringLiteral("Segmentation done"));
        const QString message = QStringLiteral("Segmentation Done in %1 seconds").arg(QString::number(elapsed, 'f', 4));
        showStatus(message, 5000);
        qCInfo(lcStrataPanel, "%s", qUtf8Printable(message));
        emit redrawRequested(UpdateUIItems::All());
        if (m_host) m_host->_update_data_status_bar();
    });
}

void AiRun::_on_ai_seg_failed(const QString& error_message) {
    // Read before endProgress: closing the dialog emits canceled, and its handler may call
    // cancel() on a worker that is still running, which would make a real failure look like a
    // cancel.
    const bool cancelled = m_worker && m_worker->isCancelled();
    endProgress(cancelled ? QStringLiteral("Segmentation cancelled") : QStringLiteral("AI segmentation failed!"));
    if (cancelled)
        showStatus(QStringLiteral("AI segmentation cancelled"), 5000);
    else
        showStatus(QStringLiteral("AI segmentation failed: ") + error_message, 8000);
    m_controls.run->setEnabled(true);
    if (m_worker) m_worker->deleteLater();
    m_worker = nullptr;
    // A cancel was the user's own wish and needs no box. For a failure the box comes last, when a
    // new run is already possible.
    if (!cancelled)
        qorvex::prompter().warning(m_dialogParent, kAiTitle, QStringLiteral("AI segmentation failed:\n") + error_message);
}

void AiRun::_stop_ai_seg_run(int waitMs) {
    // Deleting the download's job cancels it and drops its outcome.
    delete m_modelJob.data();
    if (strataview::AISegWorker* worker = m_worker) {
        // Disconnected before the wait, so that no signal of the ending worker reaches this object
        // while it is being torn down.
        disconnect(worker, nullptr, this, nullptr);
        worker->cancel();
        if (!worker->waitForFinished(waitMs))
            qCWarning(lcStrataPanel, "The AI segmentation is still stopping; its result will be dropped.");
        // Deleting the worker drops its job: nothing of the run reaches the panel.
        delete worker;
    }
    m_worker = nullptr;
    // The worker pointer is already null here, so the canceled signal sent by close() only sets
    // m_cancelRequested, which the next run clears. The local pointer is tested again because
    // closing may delete the dialog.
    if (const QPointer<QProgressDialog> dialog = m_progress) {
        m_progress = nullptr;
        dialog->close();
        if (dialog) dialog->deleteLater();
    }
    // The side controls may already be gone with the window that adopted them.
    if (m_runButton) m_runButton->setEnabled(true);
}

// Window-modal progress dialogs of the run.
QProgressDialog* AiRun::_create_progress_dialog(const QString& title, const QString& text, bool cancelable,
                                                      std::function<void()> cancle_callback) {
    // The null button text leaves out the Cancel button; `cancelable` decides only whether closing
    // the dialog calls the callback.
    auto* dialog = new QProgressDialog(text, QString(), 0, 100, m_dialogParent);
    dialog->setWindowTitle(title);
    // Wide enough for a title bar to show the whole title, in a larger bold
    // font, centred between the icon and buttons on either side.
    QFont titleFont = dialog->font();
    titleFont.setBold(true);
    // QFontInfo gives the size really used, since a font set in pixels reports -1 points. A 10
    // point font is measured at 12.5.
    titleFont.setPointSizeF(QFontInfo(titleFont).pointSizeF() * 1.25);
    // Six title bar heights are added for the icon and buttons: a title 200 pixels wide with a 30
    // pixel bar gives at least 380.
    dialog->setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(title) +
                            6 * dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog));
    dialog->setWindowModality(Qt::WindowModal);
    if (cancelable && cancle_callback)
        connect(dialog, &QProgressDialog::canceled, this,
                [callback = std::move(cancle_callback)] { qorvex::Guard(lcStrataPanel, "progress cancel").run(callback); });
    // Shown at once; left alone, QProgressDialog waits until it expects the work to take a while.
    // The events that follow let it paint before the GUI thread gets busy.
    dialog->show();
    QPointer<QProgressDialog> guard(dialog);
    QCoreApplication::processEvents();
    if (!guard) return nullptr;  // something deleted it while events ran
    dialog->setValue(0);
    return dialog;
}

void AiRun::_update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text) {
    if (!msg) return;
    QPointer<QProgressDialog> guard(msg);
    msg->setValue(value);
    // For a modal dialog setValue runs events itself, so the dialog may be gone before its label
    // is set.
    if (!guard) return;
    if (text) msg->setLabelText(*text);
    QCoreApplication::processEvents();
    // The value 100 stands for the end of the run and closes the dialog; smaller values leave it
    // open.
    if (guard && value == 100) guard->close();
}
