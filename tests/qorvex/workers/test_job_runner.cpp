/*
 * Starts jobs on worker threads and checks what comes back to the GUI thread as values, failures
 * and progress. Results arrive only while events are pumped, so the tests wait with pumpUntil,
 * mostly until a QPointer to the job turns null because the job has deleted itself. Where timing
 * matters, semaphores hold the body at a known point while the test cancels, destroys the owner or
 * changes the generation. Bodies and callbacks capture locals by reference, so a test must see its
 * jobs finish before it returns.
 */
#include "qorvex/workers/job_runner.h"

#include "pump_until.h"
#include "qorvex/core/errors.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using qorvex::workers::Job;
using qorvex::workers::JobControl;
using qorvex::workers::JobFailure;
using qorvex::workers::runJob;

namespace {

// What reached the GUI thread.
struct Outcome {
    // Needs no lock: start() fills these from callbacks that run on the GUI thread, where the
    // tests also read them.
    std::vector<int> values;
    std::vector<JobFailure> failures;
    std::vector<std::pair<int, QString>> progress;
    // A cancellation counts, since it arrives as a failure. Progress does not.
    int deliveries() const { return static_cast<int>(values.size() + failures.size()); }
};

class JobRunner : public ::testing::Test {
protected:
    // Waits instead of checking once, because a thread may still be winding down when its last
    // result has arrived.
    void TearDown() override {
        // No test leaves a thread behind.
        EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
    }
    // `out` is captured by reference and must outlive the job.
    Job* start(QObject* context, std::function<int(const JobControl&)> body, Outcome& out,
               qorvex::workers::GenerationCheck check = {}) {
        const QThread* gui = QThread::currentThread();
        Job* job = runJob(
            context, std::move(body),
            [&out, gui](int v) {
                EXPECT_EQ(QThread::currentThread(), gui);
                out.values.push_back(v);
            },
            [&out, gui](const JobFailure& f) {
                EXPECT_EQ(QThread::currentThread(), gui);
                out.failures.push_back(f);
            },
            std::move(check));
        // Connecting after the job has started loses no progress, since nothing is delivered until
        // this thread runs its event loop.
        QObject::connect(job, &Job::progressed, context,
                         [&out](int value, const QString& text) { out.progress.emplace_back(value, text); });
        return job;
    }
    // Owner of the jobs in most tests. A job is destroyed along with its owner.
    QObject context;
};

}  // namespace

TEST_F(JobRunner, SuccessArrivesOnTheGuiThreadAfterItsProgress) {
    Outcome out;
    const QThread* gui = QThread::currentThread();
    QPointer<Job> job = start(
        &context,
        [gui](const JobControl& c) {
            EXPECT_NE(QThread::currentThread(), gui);
            c.progress(30, "reading");
            c.progress(90);
            return 42;
        },
        out);
    EXPECT_EQ(out.deliveries(), 0);  // nothing before the event loop runs
    ASSERT_TRUE(pumpUntil([&] { return !job; }));
    EXPECT_EQ(out.values, std::vector<int>{42});
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(out.progress, (std::vector<std::pair<int, QString>>{{30, "reading"}, {90, ""}}));
}

TEST_F(JobRunner, ExceptionsOfEveryKindBecomeFailures) {
    struct Case {
        const char* name;
        std::function<int(const JobControl&)> body;
        QString message;
    };
    // These bodies only throw, so each spells out `-> int`; without it the lambda would return
    // void and not fit the function type.
    const std::vector<Case> cases{
        {"host error", [](const JobControl&) -> int { throw qorvex::ValueError(QStringLiteral("shapes differ")); }, "shapes differ"},
        {"std exception", [](const JobControl&) -> int { throw std::runtime_error("disk full"); }, "disk full"},
        {"anything else", [](const JobControl&) -> int { throw 7; }, "unknown error"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so exactly one failure is expected every time.
        Outcome out;
        QPointer<Job> job = start(&context, c.body, out);
        ASSERT_TRUE(pumpUntil([&] { return !job; })) << c.name;
        ASSERT_EQ(out.failures.size(), 1u) << c.name;
        EXPECT_EQ(out.failures[0].message, c.message) << c.name;
        EXPECT_FALSE(out.failures[0].cancelled) << c.name;
        EXPECT_TRUE(out.values.empty()) << c.name;
    }
}

TEST_F(JobRunner, CancelReachesTheBodyAndIsDeliveredAsACancellation) {
    Outcome out;
    QSemaphore started;
    QPointer<Job> job = start(
        &context,
        [&started](const JobControl& c) {
            started.release();
            while (!c.cancelled()) QThread::msleep(1);
            return 1;  // whatever it returns, a cancelled job delivers no value
        },
        out);
    // Makes sure the body is already running, so this tests a cancel in mid-job and not one before
    // the start.
    started.acquire();
    EXPECT_FALSE(job->isCancelled());
    // Cancelling is cooperative: it interrupts nothing, and the body has to poll cancelled() and
    // return.
    job->cancel();
    EXPECT_TRUE(job->isCancelled());
    ASSERT_TRUE(pumpUntil([&] { return !job; }));
    EXPECT_TRUE(out.values.empty());
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_TRUE(out.failures[0].cancelled);
}

TEST_F(JobRunner, OwnerDestroyedMidJobCancelsAndDeliversNothing) {
    Outcome out;
    // `started` tells the test that the body is running; `release` keeps it there until the owner
    // is gone.
    QSemaphore started, release;
    // Atomic because the worker writes it and the GUI thread reads it.
    std::atomic<bool> sawCancel{false};
    auto owner = std::make_unique<QObject>();
    QPointer<Job> job = start(
        owner.get(),
        [&](const JobControl& c) {
            started.release();
            release.acquire();
            sawCancel = c.cancelled();
            c.progress(50);  // reported to nobody
            return 5;
        },
        out);
    started.acquire();
    owner.reset();  // the job goes with its owner; the thread keeps running
    EXPECT_FALSE(job);
    // Exactly one, because the body is still blocked on `release`.
    EXPECT_EQ(qorvex::workers::liveJobThreads(), 1);
    release.release();
    // The job pointer is already null, so it can't signal the end here. The thread count must
    // reach 0 before the locals used by the body go out of scope.
    ASSERT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(out.deliveries(), 0);
    EXPECT_TRUE(out.progress.empty());
}

TEST_F(JobRunner, StaleGenerationIsDropped) {
    // In the first round the job starts with generation 3 and the counter moves to 4, so its
    // result is dropped. In the second both stay at 4 and the 9 is delivered.
    quint64 generation = 3;
    for (const bool moveOn : {true, false}) {
        Outcome out;
        QSemaphore started, release;
        QPointer<Job> job = start(
            &context,
            [&](const JobControl&) {
                started.release();
                release.acquire();
                return 9;
            },
            out, {.generation = generation, .current = [&generation] { return generation; }});
        started.acquire();
        if (moveOn) ++generation;  // new data swapped in while the job ran
        release.release();
        ASSERT_TRUE(pumpUntil([&] { return !job; }));
        EXPECT_EQ(out.values, moveOn ? std::vector<int>{} : std::vector<int>{9});
        // A stale result vanishes silently; it is not turned into a failure.
        EXPECT_TRUE(out.failures.empty());
    }
}

TEST_F(JobRunner, ManyShortJobsInARowAllArrive) {
    Outcome out;
    constexpr int kJobs = 200;
    for (int i = 0; i < kJobs; ++i) start(&context, [i](const JobControl&) { return i; }, out);
    ASSERT_TRUE(pumpUntil([&] { return out.deliveries() == kJobs && qorvex::workers::liveJobThreads() == 0; }));
    long sum = 0;
    for (int v : out.values) sum += v;
    // The sum of 0 to 199 is 19900. Together with the count of 200 deliveries it reveals a value
    // that was lost while another came twice.
    EXPECT_EQ(sum, kJobs * (kJobs - 1) / 2);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_TRUE(context.findChildren<Job*>().isEmpty());  // every job deleted itself
}

TEST_F(JobRunner, VoidJobsAndThrowingCallbacksStayContained) {
    bool ran = false;
    // Calls runJob directly, because start() takes only bodies that return int. A void body has a
    // success callback without arguments.
    QPointer<Job> job = runJob(
        &context, [](const JobControl&) {},
        [&ran] {
            ran = true;
            throw std::runtime_error("a callback failure is logged, not thrown into the event loop");
        },
        [](const JobFailure&) { ADD_FAILURE() << "no failure expected"; });
    ASSERT_TRUE(pumpUntil([&] { return !job; }));
    EXPECT_TRUE(ran);
}

TEST_F(JobRunner, ProgressDialogFollowsTheJobAndItsCancelCancels) {
    QWidget window;
    Outcome out;
    QSemaphore started;
    auto* dialog = new QProgressDialog("Working", "Cancel", 0, 100, &window);
    // Turns null when the dialog is deleted, which the last wait relies on.
    QPointer<QProgressDialog> watch(dialog);
    dialog->show();
    QPointer<Job> job = start(
        &window,
        [&started](const JobControl& c) {
            c.progress(40, "Halfway");
            started.release();
            while (!c.cancelled()) QThread::msleep(1);
            return 0;
        },
        out);
    qorvex::workers::attachProgressDialog(job, dialog);
    started.acquire();
    // `watch` is tested first so that a deleted dialog is never read.
    ASSERT_TRUE(pumpUntil([&] { return watch && watch->value() == 40; }));
    EXPECT_EQ(dialog->labelText(), "Halfway");
    // A QProgressDialog has a single push button, its cancel button.
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    cancel->click();
    // The end of the job must take the dialog with it, so both pointers have to turn null.
    ASSERT_TRUE(pumpUntil([&] { return !job && !watch; }));
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_TRUE(out.failures[0].cancelled);
}
