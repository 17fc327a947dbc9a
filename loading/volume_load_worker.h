#pragma once
// VolumeLoadWorker: one background load (a list of load jobs) on the job
// runner. The jobs run on a worker thread of their own; progress, early
// volumes and the outcome reach the GUI thread through `context`, and
// nothing is delivered once `context` is gone or the data generation moved
// on (qorvex/workers/job_runner.h).

#include "loading/load_jobs.h"

#include "qorvex/workers/job_runner.h"

#include <functional>
#include <vector>

namespace strataview::loading {

struct VolumeLoadCallbacks {
    // GUI thread. A percentage of the whole load and a text.
    std::function<void(int percent, const QString& text)> progress;
    // GUI thread. A cleaned "oct" or "octa" volume as soon as it was read.
    std::function<void(LoadKind kind, const ArrayPtr& volume)> partial;
    // GUI thread. Exactly one of finished and failed runs, unless the
    // outcome is dropped; a cancelled load reaches `failed` with `cancelled`.
    std::function<void(LoadResult result)> finished;
    std::function<void(const qorvex::workers::JobFailure& failure)> failed;
};

// Starts the load; the returned job is a child of `context` and can be
// cancelled.
qorvex::workers::Job* startVolumeLoad(QObject* context, std::vector<LoadJob> jobs, VolumeLoadCallbacks callbacks,
                                      qorvex::workers::GenerationCheck check = {});

}  // namespace strataview::loading
