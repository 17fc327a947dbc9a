#include <tbb/task_group.h>

#include "qorvex/utils/overlapped_steps.h"

namespace qorvex::fileio {

// The steps go to the process's one pool of worker threads: a thread made
// per step (and the thread team a parallel loop in the step then makes for
// it) costs more than a step on a virtual machine.
struct OverlappedSteps::Pool {
    tbb::task_group group;
};

OverlappedSteps::OverlappedSteps() : m_pool(std::make_unique<Pool>()) {}

OverlappedSteps::~OverlappedSteps() {
    if (!m_pending) return;
    try {
        m_pool->group.wait();
    } catch (...) {
        // The caller's own error is the one to report.
    }
}

void OverlappedSteps::run(std::function<void()> step) {
    finish();
    m_pending = true;
    m_pool->group.run(std::move(step));
}

void OverlappedSteps::finish() {
    if (!m_pending) return;
    m_pending = false;
    m_pool->group.wait();
}

}  // namespace qorvex::fileio
