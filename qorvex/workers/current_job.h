#pragma once
// The job whose body runs on the calling thread, for code deep inside a body
// that gets no JobControl (a reader waiting on another process).

namespace qorvex::workers {

// Whether that job was cancelled; false on a thread that runs no job body.
bool currentJobCancelled();

}  // namespace qorvex::workers
