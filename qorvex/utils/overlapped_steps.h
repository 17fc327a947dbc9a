#pragma once
// Work a reader does behind its reads (transposing a slab, summarising a
// part) while it reads the next piece.

#include <functional>
#include <memory>

namespace qorvex::fileio {

// Runs one step at a time on the shared pool of worker threads: run() first
// waits for the step before it (and rethrows what that step threw), so that
// the caller may reuse what the step before used. finish() waits for the last
// step and rethrows. A step still running when the object goes is waited for
// and what it throws is dropped: the caller is already failing, and its own
// error is the one to report. Declare the object after what the steps use.
class OverlappedSteps {
public:
    OverlappedSteps();
    ~OverlappedSteps();
    OverlappedSteps(const OverlappedSteps&) = delete;
    OverlappedSteps& operator=(const OverlappedSteps&) = delete;

    void run(std::function<void()> step);
    void finish();

private:
    struct Pool;
    std::unique_ptr<Pool> m_pool;
    bool m_pending = false;
};

}  // namespace qorvex::fileio
