/*
 * Runs a job's body on a thread of its own and delivers the outcome back in the thread of the Job
 * object. startJob() puts body, callbacks and flags into one shared state, held by both Job and
 * JobThread, so either may go first. The body runs in JobThread::run(), whose completed signal is
 * queued to Job::deliver(), which calls at most one callback and then deletes the Job. Cancelling
 * only sets a flag that the body has to poll.
 */
#include "qorvex/workers/job_runner.h"
#include "qorvex/workers/job_thread.h"
#include "qorvex/workers/current_job.h"

#include "qorvex/core/guard.h"

#include <QLoggingCategory>
#include <QProgressDialog>

Q_LOGGING_CATEGORY(lcWorkers, "qorvex.workers")

namespace qorvex::workers {

namespace {
// Counts JobThread objects, from construction to destruction, not just the time spent in run().
std::atomic<int> g_liveThreads{0};
}  // namespace

int liveJobThreads() { return g_liveThreads.load(); }

// ---- JobThread -------------------------------------------------------------

JobThread::JobThread(std::shared_ptr<Job::State> state) : m_state(std::move(state)) { ++g_liveThreads; }

JobThread::~JobThread() { --g_liveThreads; }

// No exception may leave a QThread's run(), so whatever the body throws is stored as the error
// text for deliver().
void JobThread::run() {
    JobControl control(this);
    setCurrentJobToken(&m_state->cancelled);
    try {
        m_state->body(control);
    } catch (const std::exception& e) {
        m_state->error = QString::fromUtf8(e.what());
    } catch (...) {
        m_state->error = QStringLiteral("unknown error");
    }
    setCurrentJobToken(nullptr);
    // The body and what it captured go with this thread, not with the GUI.
    m_state->body = nullptr;
    // Set after the error is stored and before the signal, so whoever sees done also finds the
    // outcome complete.
    m_state->done = true;
    emit completed();
}

// ---- JobControl ------------------------------------------------------------

bool JobControl::cancelled() const { return m_thread->state()->cancelled.load(); }

void JobControl::progress(int value, const QString& text) const { emit m_thread->progressed(value, text); }

// ---- Job -------------------------------------------------------------------

Job::Job(QObject* context, std::shared_ptr<State> state) : QObject(context), m_state(std::move(state)) {}

// Does not wait for the thread: the body can run on with its share of the state, but its signals
// no longer reach this object.
Job::~Job() {
    m_state->cancelled = true;
    if (m_thread) disconnect(m_thread, nullptr, this, nullptr);
}

void Job::cancel() { m_state->cancelled = true; }

bool Job::isCancelled() const { return m_state->cancelled.load(); }

bool Job::isDone() const { return m_state->done.load(); }

// A timeout gives false. Finishing here means that the thread has ended; the callbacks still wait
// for the event loop to run deliver().
bool Job::waitForFinished(int msecs) { return !m_thread || m_thread->wait(QDeadlineTimer(msecs)); }

void Job::deliver() {
    const Guard guard(lcWorkers, "job delivery");
    const GenerationCheck& check = m_state->check;
    // If the job was started at generation 4 and current() now gives 5, neither callback runs.
    // Without a current function the result is never stale.
    const bool stale = check.current && check.current() != check.generation;
    if (!stale) {
        // Cancellation comes first, so a body that ran to its end after cancel() is still reported
        // as cancelled.
        if (m_state->cancelled) {
            guard.run([&] { m_state->onFailure(JobFailure{QStringLiteral("cancelled"), true}); });
        } else if (m_state->error) {
            guard.run([&] { m_state->onFailure(JobFailure{*m_state->error, false}); });
        } else {
            guard.run([&] { m_state->onSuccess(); });
        }
    }
    // Releases what the callbacks captured now, not when the last share of the state goes.
    // finished() is emitted for stale results too, so an attached dialog still closes.
    m_state->onSuccess = nullptr;
    m_state->onFailure = nullptr;
    emit finished();
    deleteLater();
}

Job* startJob(QObject* context, std::function<void(const JobControl&)> body, std::function<void()> onSuccess,
              std::function<void(const JobFailure&)> onFailure, GenerationCheck check) {
    Q_ASSERT(context);
    auto state = std::make_shared<Job::State>();
    state->body = std::move(body);
    state->onSuccess = std::move(onSuccess);
    state->onFailure = std::move(onFailure);
    state->check = std::move(check);

    auto* job = new Job(context, state);
    auto* thread = new JobThread(state);
    job->m_thread = thread;
    // Progress and completion are emitted on the worker thread; queuing moves them to the Job's
    // thread in the order sent. The connections are made before start() so that a very short body
    // loses no signal.
    QObject::connect(thread, &JobThread::progressed, job, &Job::progressed, Qt::QueuedConnection);
    QObject::connect(thread, &JobThread::completed, job, &Job::deliver, Qt::QueuedConnection);
    // The thread object deletes itself and does not depend on the Job still existing.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return job;
}

void attachProgressDialog(Job* job, QProgressDialog* dialog) {
    if (!job || !dialog) return;
    QObject::connect(job, &Job::progressed, dialog, [dialog](int value, const QString& text) {
        Guard(lcWorkers, "progress dialog").run([&] {
            dialog->setValue(value);
            if (!text.isEmpty()) dialog->setLabelText(text);
        });
    });
    QObject::connect(dialog, &QProgressDialog::canceled, job, &Job::cancel);
    QObject::connect(job, &Job::finished, dialog, [dialog] {
        Guard(lcWorkers, "progress dialog").run([&] {
            // Closing a QProgressDialog emits canceled, which would otherwise call cancel() on a
            // job that has already finished.
            QObject::disconnect(dialog, &QProgressDialog::canceled, nullptr, nullptr);
            dialog->close();
            dialog->deleteLater();
        });
    });
}

}  // namespace qorvex::workers
