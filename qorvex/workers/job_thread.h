#pragma once
// The worker thread of one job (private to job_runner.cpp).

#include "qorvex/workers/job_runner.h"

#include <QThread>

namespace qorvex::workers {

struct Job::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::function<void(const JobControl&)> body;
    std::function<void()> onSuccess;
    std::function<void(const JobFailure&)> onFailure;
    GenerationCheck check;
    std::optional<QString> error;  // written by the worker before `completed`
};

class JobThread final : public QThread {
    Q_OBJECT
public:
    explicit JobThread(std::shared_ptr<Job::State> state);
    ~JobThread() override;
    const std::shared_ptr<Job::State>& state() const { return m_state; }

signals:
    void progressed(int value, const QString& text);
    void completed();

protected:
    void run() override;

private:
    std::shared_ptr<Job::State> m_state;
};

}  // namespace qorvex::workers
