/*
 * Works through a job's tasks one after another on the calling thread. A task's cut is first taken
 * from its volume as a 2-D slice, then mapped to an overlay when colours are set, else to grey
 * bytes.
 */
#include "qorvex/render/bframe_job.h"

namespace qorvex::render {

ArrayPtr renderTask(const BFrameTask& task) {
    const ArrayPtr slice =
        task.cut == Cut::Frame ? frameSlice(task.volume, task.index) : slowScanSlice(task.volume, task.index);
    if (!slice) return nullptr;
    if (task.colors) return overlayImage(*slice, task.window, *task.colors);
    return grayImage(*slice, task.window);
}

BFrameResult renderJob(const BFrameJob& job, const std::function<bool()>& cancelled) {
    BFrameResult result;
    result.token = job.token;
    result.b_reuses_a = job.b_reuses_a;
    const auto run = [&](const std::optional<BFrameTask>& task, std::optional<ArrayPtr>& image) {
        // An optional left empty here means "not answered", unlike a null image, which tells the
        // view to clear.
        if (!task || (cancelled && cancelled())) return;
        image = renderTask(*task);
    };
    run(job.a_oct, result.a_oct);
    run(job.b_oct, result.b_oct);
    run(job.a_octa, result.a_octa);
    return result;
}

}  // namespace qorvex::render
