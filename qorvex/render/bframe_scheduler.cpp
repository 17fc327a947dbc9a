/*
 * Plans one background job from the views asked for and those still owed, and tracks which result
 * may be painted. schedule() sorts each view into drawn, cleared or left as it is, then moves the
 * token on if anything was drawn or cleared. accept() settles the debts of the newest job, and
 * drawnSynchronously() voids that job and hands back what it still owed.
 */
#include "qorvex/render/bframe_scheduler.h"

namespace qorvex::render {

namespace {

bool hasFrame(const ArrayPtr& volume, std::int64_t frame) {
    return volume && volume->ndim() == 3 && frame >= 0 && frame < volume->dim(0);
}

bool hasAscan(const ArrayPtr& volume, std::int64_t ascan) {
    return volume && volume->ndim() == 3 && ascan >= 0 && ascan < volume->dim(2);
}

}  // namespace

BFrameScheduler::Step BFrameScheduler::schedule(const BFrameScene& scene, HeavyViews requested) {
    const HeavyViews views = requested | m_owed;
    Step step;
    BFrameJob job;
    HeavyViews drawn;
    std::optional<SlowCut> slowCut;

    const bool octFrame = hasFrame(scene.oct, scene.frameIndex);
    const bool octSlow = hasAscan(scene.oct, scene.slowIndex);
    std::optional<Window> octWindow;
    const auto octTask = [&](Cut cut, std::int64_t index) {
        // Asked for at most once per step, so both OCT tasks share one window.
        if (!octWindow) octWindow = scene.octWindow();
        return BFrameTask{scene.oct, cut, index, *octWindow, nullptr};
    };

    if (views.a_oct) {
        if (octFrame) {
            job.a_oct = octTask(Cut::Frame, scene.frameIndex);
            drawn.a_oct = true;
        } else {
            step.clear.a_oct = true;
        }
    }
    if (views.b_oct) {
        // The slow view depends on the A-scan alone and the fast view on the frame alone, so a
        // frame outside the volume does not clear a slow cut.
        if (scene.slowB ? !octSlow : !octFrame) {
            step.clear.b_oct = true;
        } else if (scene.slowB) {
            BFrameTask task = octTask(Cut::SlowScan, scene.slowIndex);
            slowCut = SlowCut{scene.oct->serial(), scene.slowIndex, task.window};
            // A cut that still shows gets neither a task nor a clear; if nothing else changes, the
            // token stays too.
            if (slowCut != m_shownSlowCut) job.b_oct = std::move(task);
        } else if (job.a_oct) {
            job.b_reuses_a = true;
        } else {
            job.b_oct = octTask(Cut::Frame, scene.frameIndex);
        }
        drawn.b_oct = job.b_oct.has_value() || job.b_reuses_a;
    }
    if (views.a_octa) {
        OverlayColorsPtr colors;
        if (scene.showOcta && hasFrame(scene.octa, scene.frameIndex)) colors = scene.overlayColors();
        if (colors) {
            job.a_octa = BFrameTask{scene.octa, Cut::Frame, scene.frameIndex, scene.octaWindow(), colors};
            drawn.a_octa = true;
        } else {
            step.clear.a_octa = true;
        }
    }

    if (!job.empty()) {
        m_token += 1;
        // Assigned, not merged: `views` already holds the earlier debts. If job 5 owes a_oct and
        // only a_octa is now asked for, job 6 draws and owes both.
        m_owed = drawn;
        if (drawn.b_oct) m_shownSlowCut.reset();  // the view is about to change
        m_pendingSlowCut = job.b_oct ? slowCut : std::nullopt;
        job.token = m_token;
        step.job = std::move(job);
    } else if (step.clear.any()) {
        // With no job, every owed view has just been cleared, so the remainder returned here is
        // empty.
        drawnSynchronously(step.clear);
    }
    return step;
}

HeavyViews BFrameScheduler::drawnSynchronously(HeavyViews views) {
    if (!views.any()) return {};
    m_token += 1;
    // The new token voids the whole job in flight, including views not drawn here: with a_oct and
    // b_oct owed, drawing a_oct returns b_oct.
    m_owed = m_owed - views;
    if (views.b_oct) m_shownSlowCut.reset();
    return m_owed;
}

bool BFrameScheduler::accept(std::uint64_t token) {
    if (token != m_token) return false;
    m_owed = {};
    // A cut counts as shown only once its job is accepted; a job without a slow cut leaves the
    // record alone.
    if (m_pendingSlowCut) m_shownSlowCut = m_pendingSlowCut;
    m_pendingSlowCut.reset();
    return true;
}

}  // namespace qorvex::render
