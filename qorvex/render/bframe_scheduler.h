#pragma once
// Which B-frame pixel job to send, and which results may still be painted.
//
// The three heavy views (B-frame A's OCT image and OCTA overlay, B-frame B's
// image) are drawn by background jobs. Every job gets a new generation
// token; only a result carrying the newest token is painted. The rules that
// keep the views current:
//  - A view drawn or cleared on the GUI thread (a full redraw, a reset, a
//    request that can only clear) voids every job in flight, so an older
//    image is never painted over it.
//  - A job's views stay owed until a current result paints them. A newer job
//    covers the views it was asked for plus every view still owed, so a
//    small request (one contrast spin) never leaves another view showing an
//    older frame than its curves.
// Views that cannot be drawn (no volume, no overlay to show, a frame or
// A-scan outside the volume) are cleared at once and get no task. The
// slow-scan cut of B-frame B does not change with the frame: while the cut
// painted last (same volume, A-scan and window) still shows, a frame step
// does not cut it again.

#include "qorvex/render/bframe_job.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace qorvex::render {

struct HeavyViews {
    bool a_oct = false;
    bool a_octa = false;
    bool b_oct = false;

    bool any() const { return a_oct || a_octa || b_oct; }
    static HeavyViews all() { return {true, true, true}; }
    HeavyViews operator|(const HeavyViews& o) const { return {a_oct || o.a_oct, a_octa || o.a_octa, b_oct || o.b_oct}; }
    HeavyViews operator-(const HeavyViews& o) const { return {a_oct && !o.a_oct, a_octa && !o.a_octa, b_oct && !o.b_oct}; }
    bool operator==(const HeavyViews&) const = default;
};

// What a scheduling reads of the window, on the GUI thread. The windows and
// colours are asked for only when a task needs them (a window may cost a
// pass over the volume).
struct BFrameScene {
    ArrayPtr oct;
    ArrayPtr octa;
    bool showOcta = false;          // an OCTA volume and its check box on
    std::int64_t frameIndex = 0;    // 0-based
    bool slowB = false;             // B-frame B shows the slow-scan cut
    std::int64_t slowIndex = 0;     // A-scan of that cut
    std::function<Window()> octWindow;
    std::function<Window()> octaWindow;
    std::function<OverlayColorsPtr()> overlayColors;
};

class BFrameScheduler {
public:
    struct Step {
        HeavyViews clear;               // empty these views now
        std::optional<BFrameJob> job;   // submit this (its token is set)
    };

    // Plans the views asked for plus those still owed.
    Step schedule(const BFrameScene& scene, HeavyViews requested);

    // Views drawn or cleared on the GUI thread: jobs in flight are voided.
    // Returns the views a voided job still owed that this drawing did not
    // cover; the caller schedules them again.
    HeavyViews drawnSynchronously(HeavyViews views);

    // A result arrived: true when it is the newest job's, which may then be
    // painted (or, when it failed, redrawn on the GUI thread); the views it
    // owed are then no longer owed. False: drop it.
    bool accept(std::uint64_t token);

    std::uint64_t latest() const { return m_token; }
    HeavyViews owed() const { return m_owed; }

private:
    struct SlowCut {
        std::uint64_t volume;
        std::int64_t index;
        Window window;
        bool operator==(const SlowCut&) const = default;
    };

    std::uint64_t m_token = 0;
    HeavyViews m_owed;
    std::optional<SlowCut> m_pendingSlowCut;  // the newest job's, if it cuts one
    std::optional<SlowCut> m_shownSlowCut;    // what B-frame B shows, if known
};

}  // namespace qorvex::render
