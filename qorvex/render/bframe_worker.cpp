/*
 * Runs at most one job and keeps at most one more waiting, the latest submitted. Nothing here
 * starts the waiting job by itself: pump_pending() has to be called after the running one has
 * finished.
 */
#include "qorvex/render/bframe_worker.h"

#include "qorvex/workers/job_runner.h"

namespace qorvex::render {

BFrameRefreshWorker::BFrameRefreshWorker(QObject* parent) : QObject(parent) {}

BFrameRefreshWorker::~BFrameRefreshWorker() = default;  // the running Job, a child, cancels itself

void BFrameRefreshWorker::submit(BFrameJob job) {
    if (isRunning()) {
        m_waiting = std::move(job);
        return;
    }
    start(std::move(job));
}

void BFrameRefreshWorker::pump_pending() {
    if (isRunning() || !m_waiting) return;
    BFrameJob job = std::move(*m_waiting);
    // Moving the job out leaves the optional engaged, so without the reset the same slot would
    // count as waiting again.
    m_waiting.reset();
    start(std::move(job));
}

bool BFrameRefreshWorker::isRunning() const { return !m_running.isNull(); }

bool BFrameRefreshWorker::wait(int msecs) { return !m_running || m_running->waitForFinished(msecs); }

void BFrameRefreshWorker::start(BFrameJob job) {
    const quint64 token = job.token;
    m_running = workers::runJob(
        this,
        [job = std::move(job), render = m_renderer](const workers::JobControl& control) {
            return std::make_shared<const BFrameResult>(render(job, [&] { return control.cancelled(); }));
        },
        [this, token](BFrameResultPtr result) { emit resultReady(token, std::move(result), QString()); },
        [this, token](const workers::JobFailure& failure) {
            // A cancelled run reports no result at all.
            if (!failure.cancelled) emit resultReady(token, nullptr, failure.message);
        });
    // The job is done: the worker is free before anyone hears of it.
    connect(m_running, &workers::Job::finished, this, [this] {
        // Cleared before the signal so that a slot on finished() can submit or pump and have its
        // job start at once.
        m_running = nullptr;
        emit finished();
    });
}

}  // namespace qorvex::render
