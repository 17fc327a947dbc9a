/*
 * Drives the scheduler with small hand-made scenes and checks what each step asks for. A scene and
 * a set of requested views go in; out come the views to clear and, where something can be drawn, a
 * job with a token. A view stays owed until the newest token is accepted or the view is drawn
 * synchronously, so the order of schedule, accept and drawnSynchronously calls decides what a
 * later job contains. The last two tests pass scheduled jobs to renderJob and look at which
 * results it fills in.
 */
#include "qorvex/render/bframe_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qorvex;
using namespace qorvex::render;

namespace {

// The flags are positional: OCT of A, OCTA of A, OCT of B. tasksOf fills them in the same order,
// so a change to the field order of HeavyViews would silently change every constant here.
constexpr HeavyViews kAOct{true, false, false};
constexpr HeavyViews kAOcta{false, true, false};
constexpr HeavyViews kBOct{false, false, true};
constexpr HeavyViews kNone{};

// A window: 4 frames x 3 rows x 5 A-scans of OCT with an OCTA partner, the
// overlay shown, frame 2, fast B-frame B.
struct Fixture {
    // Valid frame indexes are 0 to 3 and valid A-scan indexes 0 to 4, so 4 and 5 are the first
    // values outside in the clear cases below.
    ArrayPtr oct = NdArray::zeros(DType::UInt16, {4, 3, 5});
    ArrayPtr octa = NdArray::zeros(DType::UInt8, {4, 3, 5});
    OverlayColorsPtr colors = std::make_shared<OverlayColors>();
    // Counts how often the scene is asked for its OCT window, which shows whether the scheduler
    // asks once per step and not at all when there is nothing to do.
    int octWindowCalls = 0;

    // The window and colour callbacks capture this fixture by pointer, so it must outlive the
    // scene and stay where it is. The volumes are taken at the time of the call: replacing fx.oct
    // or fx.octa affects only scenes made afterwards.
    BFrameScene scene(std::int64_t frame = 2, bool slow = false, std::int64_t slowIndex = 2) {
        BFrameScene s;
        s.oct = oct;
        s.octa = octa;
        s.showOcta = octa != nullptr;
        s.frameIndex = frame;
        s.slowB = slow;
        s.slowIndex = slowIndex;
        s.octWindow = [this] { ++octWindowCalls; return Window{10, 20}; };
        s.octaWindow = [] { return Window{1, 2}; };
        s.overlayColors = [this] { return colors; };
        return s;
    }
};

// Reduces a job to the set of views that have a task of their own. A view B that reuses A's image
// has none and so reads as false here.
HeavyViews tasksOf(const BFrameJob& job) {
    return {job.a_oct.has_value(), job.a_octa.has_value(), job.b_oct.has_value()};
}

// With a fast B both OCT views show frame 2, so one cut serves them: three views are requested,
// but the job holds two tasks and sets b_reuses_a.
TEST(BFrameScheduler, FastFrameStepMakesOneOctTaskThatBReuses) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(), HeavyViews::all());
    ASSERT_TRUE(step.job);
    EXPECT_EQ(step.clear, kNone);
    EXPECT_EQ(tasksOf(*step.job), (HeavyViews{true, true, false}));
    EXPECT_TRUE(step.job->b_reuses_a);
    EXPECT_EQ(step.job->token, 1u);
    EXPECT_EQ(step.job->a_oct->volume, fx.oct);  // the volume itself, not a copy
    EXPECT_EQ(step.job->a_oct->cut, Cut::Frame);
    EXPECT_EQ(step.job->a_oct->index, 2);
    EXPECT_EQ(step.job->a_oct->window, (Window{10, 20}));
    EXPECT_EQ(step.job->a_octa->colors, fx.colors);
    EXPECT_EQ(step.job->a_octa->window, (Window{1, 2}));
    // Two views use the OCT window, yet it is asked for just once.
    EXPECT_EQ(fx.octWindowCalls, 1);
    // Scheduling alone settles nothing: all three views remain owed until a result is accepted.
    EXPECT_EQ(s.owed(), HeavyViews::all());
}

// A-scan 4 is the last of the five, so this also covers the upper end of the valid range. The
// frame index 2 plays no part in the cut for B.
TEST(BFrameScheduler, SlowViewCutsTheAscanAndLeavesBFrameAAlone) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(2, true, 4), kBOct);
    ASSERT_TRUE(step.job);
    EXPECT_EQ(tasksOf(*step.job), kBOct);
    EXPECT_EQ(step.job->b_oct->cut, Cut::SlowScan);
    EXPECT_EQ(step.job->b_oct->index, 4);
    EXPECT_FALSE(step.job->b_reuses_a);
}

// Reuse needs A's OCT task in the same job. When B is requested alone it must carry the frame cut
// itself.
TEST(BFrameScheduler, FastBWithoutAGetsItsOwnFrameTask) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(), kBOct);
    ASSERT_TRUE(step.job);
    ASSERT_TRUE(step.job->b_oct);
    EXPECT_EQ(step.job->b_oct->cut, Cut::Frame);
    EXPECT_EQ(step.job->b_oct->index, 2);
}

// One request and how it must be split: cleared lists the views to blank, tasks those that get a
// task. The flags oct and octa say whether the volume exists, showOcta whether the overlay is
// switched on.
struct ClearCase {
    const char* name;
    bool oct, octa, showOcta;
    std::int64_t frame;
    bool slow;
    std::int64_t slowIndex;
    HeavyViews requested, cleared, tasks;
};

class SchedulerClears : public ::testing::TestWithParam<ClearCase> {};

TEST_P(SchedulerClears, ViewsThatCannotBeDrawnAreClearedWithoutATask) {
    const ClearCase& c = GetParam();
    Fixture fx;
    // The volumes are dropped before scene() is called, because the scene takes its own pointers
    // to them.
    if (!c.oct) fx.oct = nullptr;
    if (!c.octa) fx.octa = nullptr;
    BFrameScene scene = fx.scene(c.frame, c.slow, c.slowIndex);
    // scene() derives showOcta from the presence of the volume. It is overwritten so that a loaded
    // but hidden overlay can be tested too.
    scene.showOcta = c.showOcta;
    BFrameScheduler s;
    const auto step = s.schedule(scene, c.requested);
    EXPECT_EQ(step.clear, c.cleared);
    EXPECT_EQ(step.job ? tasksOf(*step.job) : kNone, c.tasks);
}

// Each view is judged by its own index. In slow_index_past_volume, A-scan 5 of 5 clears B while
// frame 2 is still drawn in A; in slow_ignores_frame, frame 9 does not matter because B cuts at
// A-scan 1.
INSTANTIATE_TEST_SUITE_P(
    Clears, SchedulerClears,
    ::testing::Values(
        ClearCase{"no_volumes", false, false, false, 2, false, 0, HeavyViews::all(), HeavyViews::all(), kNone},
        ClearCase{"octa_unchecked", true, true, false, 2, false, 0, kAOcta, kAOcta, kNone},
        ClearCase{"octa_only", false, true, true, 2, false, 0, HeavyViews::all(), kAOct | kBOct, kAOcta},
        ClearCase{"frame_past_volume", true, true, true, 4, false, 0, HeavyViews::all(), HeavyViews::all(), kNone},
        ClearCase{"negative_frame", true, true, true, -1, false, 0, kAOct, kAOct, kNone},
        ClearCase{"slow_index_past_volume", true, true, true, 2, true, 5, kAOct | kBOct, kBOct, kAOct},
        ClearCase{"slow_ignores_frame", true, false, false, 9, true, 1, kBOct, kNone, kBOct}),
    [](const auto& info) { return std::string(info.param.name); });

// Frame 3 exists in the OCT (0 to 3) but not in the two-frame OCTA (0 to 1). Only the overlay is
// cleared; B has no task because it reuses A's.
TEST(BFrameScheduler, OctaOfAnotherFrameCountIsCheckedOnItsOwn) {
    Fixture fx;
    fx.octa = NdArray::zeros(DType::UInt8, {2, 3, 5});  // fewer frames than the OCT
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(3), HeavyViews::all());
    EXPECT_EQ(step.clear, kAOcta);
    ASSERT_TRUE(step.job);
    EXPECT_EQ(tasksOf(*step.job), kAOct);
}

TEST(BFrameScheduler, OnlyTheNewestTokenIsPainted) {
    Fixture fx;
    BFrameScheduler s;
    const auto first = s.schedule(fx.scene(1), HeavyViews::all());
    const auto second = s.schedule(fx.scene(2), HeavyViews::all());
    EXPECT_EQ(second.job->token, first.job->token + 1);
    EXPECT_FALSE(s.accept(first.job->token));  // stale: dropped
    EXPECT_TRUE(s.accept(second.job->token));
    EXPECT_EQ(s.owed(), kNone);
    // A token that was never handed out is refused as well, so the match must be exact and not
    // merely "at least the newest".
    EXPECT_FALSE(s.accept(second.job->token + 1));
}

TEST(BFrameScheduler, ASmallerNewerJobCarriesTheViewsStillOwed) {
    // Frame step (all three), then an OCTA contrast spin before the step's
    // result: the newer job must redraw the OCT images too, or they would
    // keep the old frame under the new frame's curves.
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(1), HeavyViews::all());
    const auto spin = s.schedule(fx.scene(1), kAOcta);
    ASSERT_TRUE(spin.job);
    EXPECT_EQ(tasksOf(*spin.job), (HeavyViews{true, true, false}));
    EXPECT_TRUE(spin.job->b_reuses_a);
    EXPECT_FALSE(s.accept(step.job->token));
    EXPECT_TRUE(s.accept(spin.job->token));
    // Once painted, nothing is owed: the next spin draws the overlay alone.
    const auto next = s.schedule(fx.scene(1), kAOcta);
    EXPECT_EQ(tasksOf(*next.job), kAOcta);
}

// The return value names the views that are still owed after the redraw. Everything was drawn
// here, so nothing is left, and the older job's result may no longer be painted over the new
// images.
TEST(BFrameScheduler, ASynchronousRedrawVoidsJobsInFlight) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(1), HeavyViews::all());
    EXPECT_EQ(s.drawnSynchronously(HeavyViews::all()), kNone);
    EXPECT_FALSE(s.accept(step.job->token));
    EXPECT_EQ(s.owed(), kNone);
}

// All three views were owed and B has been drawn, which leaves both images of A. The job in flight
// is void as a whole, so the caller has to schedule the returned set again or those views would
// never be updated.
TEST(BFrameScheduler, APartialSynchronousRedrawHandsBackWhatIsStillOwed) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(1), HeavyViews::all());
    const HeavyViews again = s.drawnSynchronously(kBOct);
    EXPECT_EQ(again, kAOct | kAOcta);
    EXPECT_FALSE(s.accept(step.job->token));
    const auto redo = s.schedule(fx.scene(1), again);
    ASSERT_TRUE(redo.job);
    EXPECT_EQ(tasksOf(*redo.job), kAOct | kAOcta);
    EXPECT_FALSE(redo.job->b_reuses_a);
}

// A step that only clears has no job to accept, but it still has to outdate the earlier token.
TEST(BFrameScheduler, AClearOnlyRequestVoidsTheJobInFlight) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(1), kAOcta);
    BFrameScene unchecked = fx.scene(1);
    unchecked.showOcta = false;
    const auto clear = s.schedule(unchecked, kAOcta);
    EXPECT_EQ(clear.clear, kAOcta);
    EXPECT_FALSE(clear.job);
    EXPECT_FALSE(s.accept(step.job->token));  // its overlay must not come back
}

// Tokens start at 0 and the first job gets 1. An empty request must not use up a token, since that
// would void a job in flight for no reason.
TEST(BFrameScheduler, NothingRequestedChangesNothing) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(), kNone);
    EXPECT_FALSE(step.job);
    EXPECT_EQ(step.clear, kNone);
    EXPECT_EQ(s.latest(), 0u);
    EXPECT_EQ(s.drawnSynchronously(kNone), kNone);
    EXPECT_EQ(s.latest(), 0u);
    EXPECT_EQ(fx.octWindowCalls, 0);
}

// After a slow cut is accepted the scheduler remembers what B shows and skips an identical cut. B
// is then neither a task nor cleared: its image simply stays.
TEST(BFrameScheduler, ASlowCutStillShownIsNotCutAgainOnAFrameStep) {
    Fixture fx;
    BFrameScheduler s;
    const auto first = s.schedule(fx.scene(1, true, 3), HeavyViews::all());
    ASSERT_TRUE(first.job && first.job->b_oct);
    // Not painted yet: the next step still owes and cuts it.
    const auto second = s.schedule(fx.scene(2, true, 3), HeavyViews::all());
    ASSERT_TRUE(second.job->b_oct);
    ASSERT_TRUE(s.accept(second.job->token));
    // Painted: frame steps leave B-frame B alone...
    const auto step = s.schedule(fx.scene(3, true, 3), HeavyViews::all());
    EXPECT_EQ(tasksOf(*step.job), kAOct | kAOcta);
    EXPECT_EQ(step.clear, kNone);
    ASSERT_TRUE(s.accept(step.job->token));
    // Frame 0 instead of 3 makes no difference to a cut at A-scan 3, so there is no job at all.
    EXPECT_FALSE(s.schedule(fx.scene(0, true, 3), kBOct).job);
    // ...until the cut moves, the window changes, the volume changes, or the
    // view is drawn on the GUI thread.
    EXPECT_TRUE(s.schedule(fx.scene(0, true, 4), kBOct).job);
    // Each job is accepted before the next check. Otherwise B would still be owed, and a new job
    // would prove nothing about the change being tested.
    ASSERT_TRUE(s.accept(s.latest()));
    BFrameScene otherWindow = fx.scene(0, true, 4);
    otherWindow.octWindow = [] { return Window{0, 5}; };
    EXPECT_TRUE(s.schedule(otherWindow, kBOct).job);
    ASSERT_TRUE(s.accept(s.latest()));
    fx.oct = NdArray::zeros(DType::UInt16, {4, 3, 5});
    EXPECT_TRUE(s.schedule(fx.scene(0, true, 4), kBOct).job);
    ASSERT_TRUE(s.accept(s.latest()));
    EXPECT_FALSE(s.schedule(fx.scene(0, true, 4), kBOct).job);
    s.drawnSynchronously(kBOct);
    EXPECT_TRUE(s.schedule(fx.scene(0, true, 4), kBOct).job);
}

// The second job paints B from A's frame image, with no B task of its own. Going back to A-scan 3
// must cut again, although it was the last slow cut made, because B no longer shows it.
TEST(BFrameScheduler, AFastImageInBetweenForgetsTheSlowCut) {
    Fixture fx;
    BFrameScheduler s;
    ASSERT_TRUE(s.accept(s.schedule(fx.scene(1, true, 3), kBOct).job->token));
    ASSERT_TRUE(s.accept(s.schedule(fx.scene(1, false, 3), kAOct | kBOct).job->token));
    const auto back = s.schedule(fx.scene(1, true, 3), kBOct);
    ASSERT_TRUE(back.job);
    EXPECT_TRUE(back.job->b_oct);
}

TEST(BFrameJobs, RenderAnswersEveryTaskAndClearsCutsOutsideTheVolume) {
    Fixture fx;
    std::vector<double> values(4 * 3 * 5);
    // Each element holds its flat index, frame * 15 + row * 5 + A-scan, so the first pixel of
    // frame 2 is 30.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    fx.oct = NdArray::fromVector<double>({4, 3, 5}, values)->astype(DType::UInt16);
    BFrameScheduler s;
    auto step = s.schedule(fx.scene(2, true, 1), HeavyViews::all());
    ASSERT_TRUE(step.job);
    step.job->b_oct->index = 7;  // as if the volume had changed under the job
    const BFrameResult r = renderJob(*step.job);
    EXPECT_EQ(r.token, step.job->token);
    // Results have two levels: the optional says whether the task was answered, the pointer inside
    // whether there is an image. An answered null means the view is to be cleared.
    ASSERT_TRUE(r.a_oct && *r.a_oct);
    EXPECT_EQ((*r.a_oct)->shape(), (Shape{3, 5}));
    EXPECT_EQ((*r.a_oct)->at<std::uint8_t>({0, 0}), grayByte(30, {10, 20}));
    ASSERT_TRUE(r.b_oct);
    EXPECT_FALSE(*r.b_oct);  // answered: clear the view
    ASSERT_TRUE(r.a_octa && *r.a_octa);
    EXPECT_EQ((*r.a_octa)->shape(), (Shape{3, 5, 4}));
}

TEST(BFrameJobs, ACancelledJobStopsBetweenTasks) {
    Fixture fx;
    BFrameScheduler s;
    const auto step = s.schedule(fx.scene(2, true, 1), HeavyViews::all());
    int asked = 0;
    // The callback returns false the first time and true from the second on, so only the first
    // task, A's OCT, is rendered. The other two stay unanswered, which is different from an answer
    // that clears the view.
    const BFrameResult r = renderJob(*step.job, [&] { return ++asked > 1; });
    EXPECT_TRUE(r.a_oct);
    EXPECT_FALSE(r.b_oct);
    EXPECT_FALSE(r.a_octa);
}

}  // namespace
