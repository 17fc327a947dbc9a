#pragma once
// The AI segmentation run and the key-frame interpolation of hand-corrected
// boundaries: the device and model-variant choice, the model download and
// session, the worker with its dialog, the installation of a result through
// the host, and the interpolation switch, restart and marks. It owns those
// side controls; it asks for redraws through redrawRequested.

#include "StrataPanel/InferenceDevices.h"
#include "StrataPanel/PanelHost.h"
#include "UpdateUIItems.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QWidget;

namespace qorvex {
class InferenceSession;
}
namespace qorvex::workers {
class Job;
}
namespace strataview {
class AISegWorker;
}
namespace weightstore {
class ModelFileManager;
}

// The side controls of the AI run and the interpolation.
struct AiRunControls {
    QComboBox* device;
    QCheckBox* sparse;
    QPushButton* run;
    QPushButton* interpolationSwitch;
    QPushButton* interpolationRestart;
    QSpinBox* interpolationStep;
};

class AiRun : public QObject {
    Q_OBJECT
public:
    // Fills the device box and connects the controls. Dialogs open over
    // `dialogParent`.
    AiRun(AiRunControls controls, std::shared_ptr<PanelHost> host, QWidget* dialogParent);
    ~AiRun() override;

    // Where the model file of a run comes from: the weight store for the
    // normal model, the package's model folder for the sparse-scan one.
    // Tests replace it.
    using ModelFileResolver = std::function<std::optional<QString>(bool sparse)>;
    void setModelFileResolver(ModelFileResolver resolver) { m_modelFileResolver = std::move(resolver); }
    // The weight store of the normal model; the process's own unless a test
    // gives another. A first use downloads in the background.
    void setModelStore(weightstore::ModelFileManager* store) { m_modelStore = store; }

    const std::vector<InferenceDevice>& available_devices() const { return m_devices; }
    // The session of the last run; shared with a running worker, so dropping
    // it here never pulls it from under the worker.
    const std::shared_ptr<qorvex::InferenceSession>& session() const { return m_session; }
    strataview::AISegWorker* worker() const;
    QProgressDialog* progressDialog() const;
    qorvex::workers::Job* modelJob() const;
    // The label volume of the last installed result.
    const qorvex::ArrayPtr& fluidData() const { return m_fluidData; }
    // The frame step of the interpolation box (also the arrow keys' long step).
    int interpolationStep() const;

    // Interpolation state: whether corrections are interpolated, and the
    // marks of the corrected cells per boundary (none before a switch).
    bool enableInterpolation = false;
    std::optional<std::map<QString, qorvex::ArrayPtr>> interp_key_curve_ranges;

    // New data: interpolation off, its controls say so; the session stays.
    void reset();
    // Ends the run in progress, if any, without delivering anything: the
    // worker is disconnected and cancelled, waited for at most `waitMs`, and
    // the dialog closed and the AI Seg button enabled.
    void _stop_ai_seg_run(int waitMs);
    // Marks a corrected stretch of `key` on `frame` and redraws the
    // boundary between the key frames around it.
    void _update_interp_regions(const QString& key, int frame, double firstAscan, double endAscan);

signals:
    void redrawRequested(const UpdateUIItems& items);

public slots:
    void onGPU_changed();
    void onSparseCheckBoxChanged();
    void on_AISeg();
    void onSwitchInterpolation();
    void onRunInterpolation();
    void _on_ai_seg_progress(int value, const QString& text);
    void _on_ai_seg_finished(const qorvex::CurveSetPtr& curve_data, const qorvex::ArrayPtr& fluid_data, double elapsed);
    void _on_ai_seg_failed(const QString& error_message);

private:
    friend struct AiRunProbe;  // tests hand in sessions and workers

    void _fetch_ai_model(weightstore::ModelFileManager& store);
    void _run_ai_seg(bool sparse, const std::optional<QString>& modelFile);
    QProgressDialog* _create_progress_dialog(const QString& title, const QString& text, bool cancelable,
                                             std::function<void()> cancle_callback);
    void _update_progress_dialog(QProgressDialog* msg, int value, const std::optional<QString>& text = std::nullopt);
    // Moves the run's dialog to 100 (which closes it), with `text` when
    // given, and lets it go.
    void endProgress(const std::optional<QString>& text);
    // Ends the run's dialog and lets AI Seg be clicked again.
    void endRun(const std::optional<QString>& text);
    // True, with the run ended, when the dialog was closed meanwhile.
    bool cancelledBeforeStart();
    void showStatus(const QString& text, int timeout = 0) const;
    void showInterpolationState();

    AiRunControls m_controls;
    QPointer<QPushButton> m_runButton;  // goes with the window that adopted the side controls
    std::shared_ptr<PanelHost> m_host;
    QWidget* m_dialogParent;
    std::vector<InferenceDevice> m_devices;
    std::shared_ptr<qorvex::InferenceSession> m_session;
    QPointer<strataview::AISegWorker> m_worker;
    QPointer<QProgressDialog> m_progress;
    QPointer<qorvex::workers::Job> m_modelJob;
    std::optional<QString> m_runKey;  // the curve key of the view the run segments
    qorvex::ArrayPtr m_fluidData;
    // The host's data generation when the running run read its volume; a
    // result for data that moved on is discarded.
    quint64 m_runGeneration = 0;
    // The run's dialog was closed before its worker started.
    bool m_cancelRequested = false;
    ModelFileResolver m_modelFileResolver;
    weightstore::ModelFileManager* m_modelStore = nullptr;
};
