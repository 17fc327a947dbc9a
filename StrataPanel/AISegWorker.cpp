/*
 * Takes a prepared crop through the model and carries curves and labels back to the full volume,
 * on the calling thread or as a background job. The labels are padded to full depth before the
 * flattening is undone, and scaling up comes last because the offset map is in the crop's own
 * grid. The worker hands its inputs to the job on start, and the job's outcome becomes either
 * finished_ok or failed.
 */
#include "AISegWorker.h"

#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"
#include "qorvex/workers/job_runner.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcAISegWorker, "AISegWorker")

namespace strataview {

using namespace qorvex;

namespace {

// The crop's label volume between `top` zero rows and zero rows down to `rows`.
ArrayPtr padDepth(const ArrayPtr& labels, std::int64_t top, std::int64_t rows) {
    const std::int64_t F = labels->dim(0), H = labels->dim(1), W = labels->dim(2);
    ArrayBuilder out(DType::UInt8, {F, rows, W});
    const ArrayPtr src = labels->contiguous();
    // Each frame is one block copy, offset by `top` rows in the target. With rows 10, top 3, H 5
    // and W 4, frame 1 is read from element 20 and written from element (10 + 3) * 4 = 52. This
    // needs uint8 labels and top + H no greater than rows.
    for (std::int64_t f = 0; f < F; ++f)
        std::memcpy(out.data<std::uint8_t>() + (f * rows + top) * W, src->origin<std::uint8_t>() + f * H * W,
                    static_cast<std::size_t>(H * W));
    return std::move(out).finish();
}

}  // namespace

AISegResult runAISegmentation(const AISegInputs& in, const workers::JobControl* control) {
    QElapsedTimer timer;
    timer.start();
    const auto report = [&](int percent, const QString& text) {
        if (control) control->progress(percent, text);
    };
    if (!in.octdata_crop || in.octdata_crop->ndim() != 3)
        throw ValueError(QStringLiteral("the segmentation input is not a volume"));
    const Shape cropShape = in.octdata_crop->shape();
    // Ensures that the crop's rows lie within the full depth, which padDepth relies on when it
    // copies without a range test of its own.
    if (in.top < 0 || in.bottom - in.top != cropShape[1] || in.bottom > in.raw_size[1])
        throw ValueError(QStringLiteral("the crop rows %1..%2 do not fit a crop of %3 rows in a volume of %4 rows")
                             .arg(in.top)
                             .arg(in.bottom)
                             .arg(cropShape[1])
                             .arg(in.raw_size[1]));

    report(40, QStringLiteral("Running segmentation..."));
    RunModelOptions options;
    options.channels = in.input_channels;
    // The model polls this callback; without a control it is left unset and the run cannot be
    // cancelled.
    if (control) options.cancelled = [control] { return control->cancelled(); };
    const LayerPrediction prediction = runModel(in.ort_session, in.octdata_crop, options);

    report(90, QStringLiteral("Generating layer boundaries..."));
    GeneratedCurves g = generateCurve(prediction, in.permute, in.flip, in.flatten_offset, in.flatten_baseline,
                                      in.is_flatten, in.top);
    // padDepth takes its sizes from the labels, so the row check made on the crop covers them once
    // the two shapes agree.
    if (!g.labels || g.labels->shape() != cropShape)
        throw ValueError(QStringLiteral("the label volume %1 does not have the crop's shape %2")
                             .arg(g.labels ? g.labels->shapeText() : QStringLiteral("(none)"), shapeText(cropShape)));

    ArrayPtr labels = padDepth(g.labels, in.top, in.raw_size[1]);
    if (in.is_flatten && in.flatten_offset) labels = DataProcessing::roll_volume_inverse(labels, in.flatten_offset);

    CurveSetPtr curves = g.curves;
    curves->volume_size = in.existing_volume_size ? *in.existing_volume_size : in.raw_size;
    // The curves get the view's offset map at its original size, not the possibly halved one used
    // for the calculation.
    curves->flatten_offset = in.parent_flatten_offset;
    if (in.resized) {
        curves = DataProcessing::resize_curve_data(curves, in.raw_size);
        // The rows are already at full depth after padding, so this changes the number of frames
        // and A-scans alone.
        labels = DataProcessing::resize_3d(labels, {in.raw_size[0], in.raw_size[1], in.raw_size[2]}, 0);
    }
    return {curves, labels, static_cast<double>(timer.nsecsElapsed()) / 1e9};
}

AISegWorker::AISegWorker(AISegInputs inputs, QObject* parent) : QObject(parent), m_inputs(std::move(inputs)) {}

AISegWorker::~AISegWorker() {
    if (m_job) m_job->cancel();
}

void AISegWorker::start() {
    if (m_started) return;
    m_started = true;
    // The job's closure shares ownership of the inputs, so they outlive this call and do not
    // depend on the worker's members. Clearing m_inputs then drops whatever the worker still held.
    auto inputs = std::make_shared<const AISegInputs>(std::move(m_inputs));
    m_inputs = {};
    m_job = workers::runJob(
        this,
        [inputs](const workers::JobControl& control) {
            try {
                return runAISegmentation(*inputs, &control);
            } catch (const std::exception& e) {
                // A cancelled run also ends in an exception, but it is no error worth logging.
                // Rethrowing passes the failure on to the runner, whose callback emits failed.
                if (!control.cancelled()) qCCritical(lcAISegWorker) << "AI segmentation worker failed:" << e.what();
                throw;
            }
        },
        [this](AISegResult r) { emit finished_ok(r.curves, r.labels, r.seconds); },
        [this](const workers::JobFailure& f) { emit failed(f.cancelled ? QStringLiteral("cancelled") : f.message); });
    connect(m_job, &workers::Job::progressed, this, &AISegWorker::progress);
}

void AISegWorker::cancel() {
    m_cancelled = true;
    if (m_job) m_job->cancel();
}

// The QPointer turns null when the job object is deleted, so a job that is gone counts as not
// running.
bool AISegWorker::isRunning() const { return m_job && !m_job->isDone(); }

// With no job there is nothing to wait for, and the result is true at once.
bool AISegWorker::waitForFinished(int msecs) { return !m_job || m_job->waitForFinished(msecs); }

}  // namespace strataview
