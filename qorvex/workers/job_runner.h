#pragma once
// Background jobs: each job runs on a worker thread of its own, can be
// cancelled, reports progress, and hands its result or failure back on the
// GUI thread.
//
//   using qorvex::workers::JobControl;
//   QPointer<qorvex::workers::Job> job = qorvex::workers::runJob(
//       window,                                      // context: a QObject of the GUI thread
//       [input](const JobControl& control) {         // worker thread
//           control.progress(40, QStringLiteral("Reading..."));
//           if (control.cancelled()) return Result{};  // delivered as a cancellation
//           return compute(input);                   // any movable type, or void
//       },
//       [window](Result r) { ... },                  // GUI thread, on success
//       [window](const qorvex::workers::JobFailure& f) { ... },   // GUI thread, on failure or cancel
//       {.generation = state.generation, .current = [window] { return window->scan().generation; }});
//
// Contract:
// - The body runs once on a new QThread. An exception it throws becomes the
//   job's failure (JobFailure::message = what()). It must not touch widgets
//   or window state; it works on what it captured (immutable arrays, copies).
// - The outcome is delivered on the GUI thread through the Job object, which
//   is a child of `context`: exactly one of onSuccess / onFailure runs, or
//   none when the outcome is dropped. It is dropped when the context (and
//   with it the Job) is gone, or when the generation check says the data
//   moved on (current() != generation at delivery time).
// - cancel() (or the Job's destruction) sets the token that the body polls
//   through JobControl::cancelled(); a cancelled job is delivered to
//   onFailure with JobFailure::cancelled set, whatever the body returned.
// - Both callbacks run under the guard (qorvex/core/guard.h): what they throw
//   is logged to "qorvex.workers".
// - The QThread is never destroyed while it runs: it has no parent and
//   deletes itself after it finished. An owner going away only requests
//   cancellation and detaches; nothing waits for the body to return.
// - The GUI thread never waits for a job. waitForFinished() exists only for
//   bounded waits that a behaviour names (a close handler's last wait).
// - Job::progressed and Job::finished are emitted on the GUI thread;
//   finished follows every delivery or drop, after which the Job deletes
//   itself (hold it in a QPointer).

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QProgressDialog;

namespace qorvex::workers {

class JobThread;

// What a job body sees of its job (worker thread).
class JobControl {
public:
    explicit JobControl(JobThread* thread) : m_thread(thread) {}
    bool cancelled() const;
    // Reports progress (a value 0..100 and an optional text) to the GUI thread.
    void progress(int value, const QString& text = QString()) const;

private:
    JobThread* m_thread;
};

struct JobFailure {
    QString message;
    bool cancelled = false;
};

// Drops an outcome that arrives after the data moved on: the outcome is
// delivered only while current() returns `generation`. Without `current`
// nothing is dropped for staleness.
struct GenerationCheck {
    quint64 generation = 0;
    std::function<quint64()> current;
};

class Job : public QObject {
    Q_OBJECT
public:
    ~Job() override;  // requests cancellation and detaches from the thread

    void cancel();
    bool isCancelled() const;
    // True once the body returned (or threw); the outcome may still be on
    // its way to the GUI thread.
    bool isDone() const;
    // Blocks for at most `msecs` until the worker thread ended; true when it
    // did. Only for the bounded waits a behaviour names.
    bool waitForFinished(int msecs);

signals:
    void progressed(int value, const QString& text);
    void finished();

public:
    struct State;  // shared with the worker thread (job_thread.h)

private:
    friend Job* startJob(QObject*, std::function<void(const JobControl&)>, std::function<void()>,
                         std::function<void(const JobFailure&)>, GenerationCheck);
    Job(QObject* context, std::shared_ptr<State> state);
    void deliver();

    std::shared_ptr<State> m_state;
    QPointer<JobThread> m_thread;
};

// The untyped form of runJob: `onSuccess` runs when `body` returned.
Job* startJob(QObject* context, std::function<void(const JobControl&)> body, std::function<void()> onSuccess,
              std::function<void(const JobFailure&)> onFailure, GenerationCheck check = {});

template <class Body, class Success, class Failure>
Job* runJob(QObject* context, Body body, Success onSuccess, Failure onFailure, GenerationCheck check = {}) {
    using R = std::invoke_result_t<Body&, const JobControl&>;
    if constexpr (std::is_void_v<R>) {
        return startJob(context, std::move(body), std::move(onSuccess), std::move(onFailure), std::move(check));
    } else {
        auto slot = std::make_shared<std::optional<R>>();
        return startJob(
            context, [slot, body = std::move(body)](const JobControl& c) mutable { slot->emplace(body(c)); },
            [slot, onSuccess = std::move(onSuccess)]() mutable { onSuccess(std::move(**slot)); }, std::move(onFailure),
            std::move(check));
    }
}

// Job threads that exist (running, or finished and not yet deleted).
int liveJobThreads();

// Lets `dialog` follow `job`: progress sets its value and label text, its
// Cancel button cancels the job, and it closes and is deleted when the job
// finished.
void attachProgressDialog(Job* job, QProgressDialog* dialog);

}  // namespace qorvex::workers
