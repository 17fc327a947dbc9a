#pragma once
// The B-frame worker: runs B-frame pixel jobs (bframe_job.h) in the
// background, one at a time, on the job runner.
//
// submit() returns at once. While a job runs, a newer submission waits; a
// waiting job that is superseded before it starts is dropped (only the
// newest job's result is painted anyway). Every run ends on the GUI thread
// with resultReady(token, result, error) — error empty on success, result
// null on failure — then finished(), on which the owner (or the worker
// itself, see pump_pending) starts the job that waited.
//
// The jobs hold their volumes and tables by shared pointer, never anything
// of the window. When the worker goes, its running job is cancelled and
// detached; the job's thread ends and deletes itself.

#include "qorvex/render/bframe_job.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <memory>
#include <optional>

namespace qorvex::workers {
class Job;
}

namespace qorvex::render {

class BFrameRefreshWorker : public QObject {
    Q_OBJECT
public:
    explicit BFrameRefreshWorker(QObject* parent = nullptr);
    ~BFrameRefreshWorker() override;

    void submit(BFrameJob job);
    // Starts the waiting job when none runs.
    void pump_pending();
    bool isRunning() const;
    // Blocks for at most `msecs` until the running job's thread ended; true
    // when none runs any more. Only for the bounded wait of closing.
    bool wait(int msecs);

    // The pixel work of a job (renderJob unless a test replaces it).
    using Renderer = std::function<BFrameResult(const BFrameJob&, const std::function<bool()>& cancelled)>;
    void setRenderer(Renderer renderer) { m_renderer = std::move(renderer); }

signals:
    void resultReady(quint64 token, qorvex::render::BFrameResultPtr result, QString error);
    void finished();

private:
    void start(BFrameJob job);

    Renderer m_renderer = renderJob;
    QPointer<workers::Job> m_running;
    std::optional<BFrameJob> m_waiting;
};

}  // namespace qorvex::render
