#pragma once
// The B-frame pixel job: what the panel hands to the background worker and
// what comes back.
//
// A job holds up to three tasks, one per heavy view: the OCT image of B-frame
// A ("a_oct"), the image of B-frame B ("b_oct") and the OCTA overlay of
// B-frame A ("a_octa"). A task holds the volume itself (shared, immutable,
// never copied) and says which cut to take, so a job never points into
// memory it does not keep alive. The result answers every task of the job:
// an image, or null when the cut lies outside the volume (the view is then
// cleared). The synchronous redraw uses the same renderTask(), so both paths
// give the same pixels.

#include "qorvex/core/ndarray.h"
#include "qorvex/render/bframe_pixels.h"
#include "qorvex/render/display_levels.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qorvex::render {

enum class Cut {
    Frame,     // volume[index]: depth rows x A-scans
    SlowScan,  // volume[:, :, index].T: depth rows x frames
};

struct BFrameTask {
    ArrayPtr volume;
    Cut cut = Cut::Frame;
    std::int64_t index = 0;
    Window window;
    OverlayColorsPtr colors;  // set: the task draws an OCTA overlay
};

struct BFrameJob {
    std::uint64_t token = 0;
    std::optional<BFrameTask> a_oct, b_oct, a_octa;
    bool b_reuses_a = false;  // B-frame B shows the "a_oct" image (fast view)
    bool empty() const { return !a_oct && !b_oct && !a_octa; }
};

struct BFrameResult {
    std::uint64_t token = 0;
    std::optional<ArrayPtr> a_oct, b_oct, a_octa;  // present per task; null image: clear the view
    bool b_reuses_a = false;
};
using BFrameResultPtr = std::shared_ptr<const BFrameResult>;

// The image of one task: a grey image, or an overlay when the task has
// colours; null when the cut lies outside the volume.
ArrayPtr renderTask(const BFrameTask& task);

// Every task of a job. `cancelled`, when given, is asked before each task;
// a cancelled job's result answers the tasks done so far.
BFrameResult renderJob(const BFrameJob& job, const std::function<bool()>& cancelled = {});

}  // namespace qorvex::render
