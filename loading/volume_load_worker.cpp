#include "loading/volume_load_worker.h"

#include "loading/loading_log.h"

#include "qorvex/core/guard.h"

#include <QElapsedTimer>

#include <mutex>

namespace strataview::loading {

namespace {

constexpr qint64 PROGRESS_PACE_MS = 40;

// Early volumes wait here until the next progress report carries them to
// the GUI thread, so that they travel the job's own delivery path.
struct PartialMailbox {
    std::mutex mutex;
    std::vector<std::pair<LoadKind, ArrayPtr>> pending;
    int percent = 0;
    QString text;
    // Readers report per page; the window repaints its dialog per report.
    // A report goes on when its text changed (a file begins or ends) or when
    // the percentage moved and the last one is PROGRESS_PACE_MS old.
    QElapsedTimer sinceSent;

    bool worthSending(int nextPercent, const QString& nextText) {
        const bool send = nextText != text ||
                          (nextPercent != percent && (!sinceSent.isValid() || sinceSent.elapsed() >= PROGRESS_PACE_MS));
        percent = nextPercent;
        text = nextText;
        if (send) sinceSent.start();
        return send;
    }

    std::vector<std::pair<LoadKind, ArrayPtr>> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(pending, {});
    }
};

}  // namespace

qorvex::workers::Job* startVolumeLoad(QObject* context, std::vector<LoadJob> jobs, VolumeLoadCallbacks callbacks,
                                      qorvex::workers::GenerationCheck check) {
    auto box = std::make_shared<PartialMailbox>();
    auto body = [jobs = std::move(jobs), box](const qorvex::workers::JobControl& control) {
        LoadControl lc;
        lc.cancelled = [&control] { return control.cancelled(); };
        lc.progress = [&control, box](int percent, const QString& text) {
            bool send = false;
            {
                const std::lock_guard lock(box->mutex);
                send = box->worthSending(percent, text);
            }
            if (send) control.progress(percent, text);
        };
        lc.partial = [&control, box](LoadKind kind, const ArrayPtr& volume) {
            int percent = 0;
            QString text;
            {
                const std::lock_guard lock(box->mutex);
                box->pending.emplace_back(kind, volume);
                percent = box->percent;
                text = box->text;
            }
            control.progress(percent, text);
        };
        return runLoadJobs(jobs, lc);
    };
    qorvex::workers::Job* job = qorvex::workers::runJob(context, std::move(body), std::move(callbacks.finished),
                                                        std::move(callbacks.failed), std::move(check));
    QObject::connect(job, &qorvex::workers::Job::progressed, job,
                     [box, partial = std::move(callbacks.partial), progress = std::move(callbacks.progress)](
                         int percent, const QString& text) {
                         qorvex::Guard(lcLoading, "volume load progress").run([&] {
                             for (const auto& [kind, volume] : box->take())
                                 if (partial) partial(kind, volume);
                             if (progress) progress(percent, text);
                         });
                     });
    return job;
}

}  // namespace strataview::loading
