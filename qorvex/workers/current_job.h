#pragma once
// The job whose body runs on the calling thread, for code deep inside a body
// that gets no JobControl (a reader waiting on another process). A library
// of its own, so that such code needs nothing else of the job runner.

#include <atomic>

namespace qorvex::workers {

// Whether that job was cancelled; false on a thread that runs no job body.
bool currentJobCancelled();

// Makes `cancelled` the token of the job whose body runs on this thread
// from now on (none: no job).
void setCurrentJobToken(const std::atomic<bool>* cancelled);

}  // namespace qorvex::workers
