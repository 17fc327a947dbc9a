/*
 * Keeps one borrowed pointer to a cancel flag per thread, so the flag must stay alive until the
 * token is replaced or cleared.
 */
#include "qorvex/workers/current_job.h"

namespace qorvex::workers {

namespace {
thread_local const std::atomic<bool>* t_cancelled = nullptr;
}  // namespace

bool currentJobCancelled() { return t_cancelled && t_cancelled->load(); }

void setCurrentJobToken(const std::atomic<bool>* cancelled) { t_cancelled = cancelled; }

}  // namespace qorvex::workers
