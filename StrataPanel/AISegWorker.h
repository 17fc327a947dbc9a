#pragma once
// One AI segmentation run off the GUI thread: the model over the prepared
// crop, the boundary curves, and the way back to the main window's geometry
// (the label volume padded to the full depth and unflattened, the curve set
// stamped with the volume size and flatten offset, both scaled back up when
// the input was halved).
//
// The run is a job on qorvex/workers' runner. The worker holds its inputs and
// the inference session by shared ownership, so the panel may drop its own
// references mid-run. It is a Qt child of the panel: when the panel goes, the
// worker and its job go with it, the run stops at the next batch of frames,
// and nothing is delivered. Its signals arrive on the GUI thread.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/inference/inference.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace qorvex::workers {
class Job;
class JobControl;
}  // namespace qorvex::workers

namespace strataview {

struct AISegInputs {
    qorvex::InferenceSessionPtr ort_session;
    qorvex::ArrayPtr octdata_crop;  // grey 0..1 (frames, bottom - top rows, A-scans)
    int input_channels = 3;         // 1 for the sparse-scan model
    QString permute = QStringLiteral("0,1,2");
    QString flip = QStringLiteral("None");
    qorvex::ArrayPtr flatten_offset;  // in the crop's frames x A-scans grid; null = 0
    std::optional<std::int64_t> flatten_baseline;
    bool is_flatten = false;
    std::int64_t top = 0, bottom = 0;
    qorvex::VolumeSize raw_size{1, 1, 1};  // (frames, rows, A-scans) before halving and cropping
    bool resized = false;
    qorvex::ArrayPtr parent_flatten_offset;  // stored into the result as it is
    std::optional<qorvex::VolumeSize> existing_volume_size;
};

struct AISegResult {
    qorvex::CurveSetPtr curves;
    qorvex::ArrayPtr labels;  // uint8 of raw_size
    double seconds = 0;
};

// The run itself, on the calling thread: progress 40, the model, progress
// 90, the curves and the steps back to the main window's geometry. `control`
// (may be null) receives the progress and is asked between batches whether
// to stop. Throws on any failure, including a label volume whose shape is not
// the crop's.
AISegResult runAISegmentation(const AISegInputs& inputs, const qorvex::workers::JobControl* control);

class AISegWorker : public QObject {
    Q_OBJECT
public:
    AISegWorker(AISegInputs inputs, QObject* parent);
    ~AISegWorker() override;

    // Starts the run once; later calls do nothing.
    void start();
    // Stops the run at the next batch of frames; failed("cancelled") follows.
    void cancel();
    // Whether cancel() was called.
    bool isCancelled() const { return m_cancelled; }
    bool isRunning() const;
    // Bounded wait for the worker thread, for a close handler's last wait.
    bool waitForFinished(int msecs);

signals:
    void progress(int percent, const QString& text);
    void finished_ok(const qorvex::CurveSetPtr& curves, const qorvex::ArrayPtr& labels, double seconds);
    void failed(const QString& message);

private:
    AISegInputs m_inputs;
    bool m_started = false;
    bool m_cancelled = false;
    QPointer<qorvex::workers::Job> m_job;
};

}  // namespace strataview
