// Theme following, redraw requests of the life-cycle operations, reset,
// close with running workers, and the main window's clean-up.

#include "ai_run_probe.h"
#include "fake_host.h"

#include "StrataPanel/AISegWorker.h"
#include "StrataPanel/PlotParts.h"
#include "StrataPanel/StrataPanel.h"
#include "StrataView.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/color_bar.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/plot/dock_area.h"
#include "qorvex/plot/image_item.h"
#include "qorvex/plot/indicator_plot.h"
#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/render/bframe_worker.h"
#include "qorvex/sdk/app_context.h"
#include "qorvex/workers/job_runner.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using qorvex::sdk::AppContext;
using qorvex::sdk::ThemeManager;

// One redraw request as the panel reported it; the observer's third argument, a bool, is not kept.
struct Request {
    QString kind;
    UpdateUIItems items;
};

// Collects redraw requests in arrival order. The observer writes into this object through its
// address, so a Recorded must not be copied or moved once it is built.
class Recorded {
public:
    explicit Recorded(StrataPanel& panel) {
        panel.setRedrawObserver([this](const QString& kind, const UpdateUIItems& items, bool) {
            requests.push_back({kind, items});
        });
    }
    std::vector<Request> requests;
};

// Gives null when the component is absent or has another type, and the callers use the result
// unchecked, so pass only contexts made by makeStandardAppContext.
ThemeManager* themeManager(AppContext* ctx) {
    return qobject_cast<ThemeManager*>(ctx->get_component("theme_manager"));
}

// Compares the live widgets with what the style builders return, so it checks that the right
// variant was applied, not the wording. The wording is pinned by StyleSheetTexts.
void expectStyles(const StrataPanel& panel, bool dark) {
    EXPECT_EQ(panel.docks().area()->styleSheet(), buildDockAreaStyleSheet(dark));
    for (auto* bar : {panel.bframes().widgets().barA, panel.bframes().widgets().barB, panel.enface().widgets().colorBar})
        EXPECT_EQ(bar->colorMapMenu()->styleSheet(), colorMapMenuStyleSheet(dark));
    // The inner en-face dock area keeps one style in both themes, so a theme change must not
    // overwrite it.
    EXPECT_EQ(panel.docks().enface()->widgetArea()->styleSheet(), kDockStyle);
}

TEST(PanelTheme, StyleSheetTexts) {
    const QString dark = buildDockAreaStyleSheet(true);
    // The dark sheet uses its background colour in two places, and the light sheet must swap both:
    // two of its own colour and none of the dark one.
    EXPECT_EQ(dark.count("#1E1E1E"), 2);
    // The start and the end are compared with their line breaks and indentation, so even a change
    // of whitespace in the builder fails here.
    EXPECT_TRUE(dark.startsWith("\n            DockArea {\n                background: #1E1E1E;\n"));
    EXPECT_TRUE(dark.contains("border-bottom: 1px solid #555555;\n"));
    EXPECT_TRUE(dark.endsWith("QSplitter::handle:vertical {\n                height: 4px;\n            }\n            "));
    const QString light = buildDockAreaStyleSheet(false);
    EXPECT_EQ(light.count("#F5F5F5"), 2);
    EXPECT_FALSE(light.contains("#1E1E1E"));
    EXPECT_EQ(colorMapMenuStyleSheet(false),
              "QMenu {background-color: rgb(240, 240, 240); color: rgb(37, 37, 38);} QMenu::item:selected "
              "{background-color: rgb(0, 120, 212);}");
}

// Walks one panel through a known theme, an unknown one, an event without a theme id and one with
// a wrong type. Events are processed after each step, so a handler that runs through the event
// loop has finished before the checks.
TEST(PanelTheme, FollowsTheHostTheme) {
    std::unique_ptr<AppContext> ctx(qorvex::sdk::makeStandardAppContext(QString(), "light"));
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host, ctx.get(), "dark");
    EXPECT_EQ(panel.theme, "light");  // the theme manager wins over the argument
    expectStyles(panel, false);
    EXPECT_EQ(ctx->event_bus()->subscriberCount("theme_changed"), 1);

    themeManager(ctx.get())->set_theme("dark");
    QApplication::processEvents();
    EXPECT_EQ(panel.theme, "dark");
    expectStyles(panel, true);

    // An unknown theme id is stored as it came, but the styles have only two variants and anything
    // unknown here gets the light one.
    ctx->event_bus()->publish("theme_changed", {{"theme_id", "solarized"}});
    QApplication::processEvents();
    EXPECT_EQ(panel.theme, "solarized");
    expectStyles(panel, false);

    // Without a theme_id the panel falls back to dark. The theme before was solarized with light
    // styles, so both the name and the styles have to change for this to pass.
    ctx->event_bus()->publish("theme_changed", {});
    QApplication::processEvents();
    EXPECT_EQ(panel.theme, "dark");
    expectStyles(panel, true);

    // A theme id that is not a text changes nothing.
    ctx->event_bus()->publish("theme_changed", {{"theme_id", 3}});
    QApplication::processEvents();
    EXPECT_EQ(panel.theme, "dark");
    expectStyles(panel, true);
}

TEST(PanelTheme, NoContextMeansTheArgumentAndNoSubscription) {
    auto host = std::make_shared<FakeHost>();
    StrataPanel panel(host, nullptr, "light");
    EXPECT_EQ(panel.theme, "light");
    // Subscription id 0 stands for no subscription.
    EXPECT_EQ(panel.themeSubscription(), 0u);
    expectStyles(panel, false);

    // A context without a theme manager still has an event bus: the constructor argument decides
    // the first theme, yet the panel subscribes to later changes.
    AppContext bare;  // no theme manager
    StrataPanel second(host, &bare, "dark");
    EXPECT_EQ(second.theme, "dark");
    EXPECT_EQ(bare.event_bus()->subscriberCount("theme_changed"), 1);
}

// The context outlives the panel here, so the panel itself must take its handler off the bus when
// it is destroyed.
TEST(PanelTheme, DeletedPanelLeavesNoSubscription) {
    std::unique_ptr<AppContext> ctx(qorvex::sdk::makeStandardAppContext(QString(), "dark"));
    auto host = std::make_shared<FakeHost>();
    auto panel = std::make_unique<StrataPanel>(host, ctx.get());
    EXPECT_EQ(ctx->event_bus()->subscriberCount("theme_changed"), 1);
    panel.reset();
    EXPECT_EQ(ctx->event_bus()->subscriberCount("theme_changed"), 0);
    // Changes the theme once more after the panel is gone; a handler left on the bus would now run
    // on a deleted object.
    themeManager(ctx.get())->set_theme("light");
    QApplication::processEvents();
}

// Gives each test a fresh panel without an application context. The panel sits in a unique_ptr so
// that a test can destroy it halfway with reset() and look at what remains.
class PanelLife : public testing::Test {
protected:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel = std::make_unique<StrataPanel>(host);
};

TEST_F(PanelLife, TabChangeRedrawsAndToggles) {
    Recorded rec(*panel);
    // Without arguments a tab change asks for a full redraw; with both arguments true it asks for
    // the curves of B-frame A alone.
    panel->onTabChanged();
    panel->onTabChanged(true, true);
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[0].kind, "_refreshGUI");
    EXPECT_EQ(rec.requests[0].items, UpdateUIItems::All());
    EXPECT_EQ(rec.requests[1].items, (UpdateUIItems{.bframeA_curve = true}));

    // Cleared so that index 0 below is the request raised by the button click.
    rec.requests.clear();
    // The curves start out visible, so the first click hides them. The tool tip names what the
    // next click will do, hence "Show Curves" while they are hidden.
    panel->form().pushButton_bframeA_curves->click();
    EXPECT_FALSE(panel->bframes()._bframeA_curves_visible);
    EXPECT_EQ(panel->form().pushButton_bframeA_curves->toolTip(), "Show Curves");
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].items, (UpdateUIItems{.bframeA_curve = true}));
    panel->form().pushButton_bframeA_curves->click();
    EXPECT_EQ(panel->form().pushButton_bframeA_curves->toolTip(), "Hide Curves");

    panel->show();
    panel->form().pushButton_hide_left->click();
    // isVisibleTo asks about the dock relative to the panel, so the answer does not depend on
    // whether the window system has really mapped the window.
    EXPECT_FALSE(panel->docks().bframeA()->isVisibleTo(panel.get()));
    panel->form().pushButton_hide_left->click();
    EXPECT_TRUE(panel->docks().bframeA()->isVisibleTo(panel.get()));
    panel->form().pushButton_hide_right->click();
    EXPECT_FALSE(panel->docks().bframeB()->isVisibleTo(panel.get()));
}

// Every state is first set to something other than its reset value, so a field that reset_state()
// forgets shows up as a failure.
TEST_F(PanelLife, ResetReturnsDerivedStateAndEmptiesTheBFrames) {
    auto image = qorvex::NdArray::zeros(qorvex::DType::UInt8, {4, 5});
    panel->_ensureVolumeDataOnPlots(qorvex::NdArray::zeros(qorvex::DType::UInt8, {2, 4, 5}));
    // Asserted before the reset, otherwise the later check that no volume is on the plots could
    // pass without the reset doing anything.
    ASSERT_TRUE(panel->bframes().volumeOnPlots());
    panel->bframes().widgets().octA->setImage(image);
    panel->enface().widgets().image->setImage(image);
    panel->enface().indicatorDirection = 0;
    panel->enface().isTranspose = true;
    panel->aiRun().enableInterpolation = true;
    // Fills the optional with a default-made value, which is enough to see whether the reset
    // empties it.
    panel->aiRun().interp_key_curve_ranges.emplace();
    panel->enface()._enface_indicator_ready = true;
    panel->enface()._enface_proj_img = image;
    panel->bframes()._bframe_b_slow_idx = 7;
    panel->_last_browse_frame_idx = 3;
    panel->bframes().bframe_b_type = "Slow";

    panel->reset_state();
    EXPECT_EQ(panel->enface().indicatorDirection, 1);
    EXPECT_FALSE(panel->enface().isTranspose);
    EXPECT_FALSE(panel->aiRun().enableInterpolation);
    EXPECT_FALSE(panel->aiRun().interp_key_curve_ranges);
    EXPECT_FALSE(panel->enface()._enface_indicator_ready);
    EXPECT_FALSE(panel->enface()._enface_proj_img);
    EXPECT_EQ(panel->bframes()._bframe_b_slow_idx, 0);
    // -1 means that no frame was browsed yet; 0 would be a valid frame index.
    EXPECT_EQ(panel->_last_browse_frame_idx, -1);
    EXPECT_FALSE(panel->bframes().volumeOnPlots());
    EXPECT_EQ(panel->bframes().bframe_b_type, "Slow");  // left alone
    EXPECT_FALSE(panel->bframes().widgets().octA->hasImage());
    EXPECT_FALSE(panel->enface().widgets().image->hasImage());
    // The two sides are reset differently: the B-frame plot loses its image item altogether, while
    // the en-face item stays in its plot and only loses its image.
    EXPECT_FALSE(panel->bframes().widgets().plotA->containsItem(panel->bframes().widgets().octA));
    EXPECT_TRUE(panel->enface().widgets().plot->containsItem(panel->enface().widgets().image));  // the en-face plot is not cleared
}

// A model that takes its time over every batch, whatever it is asked.
class StubbornSession : public qorvex::InferenceSession {
public:
    // Sleeps 300 ms without looking at any cancel flag, so a worker inside this call cannot be
    // stopped early. The output keeps the batch size and the last two dimensions of the input and
    // has 15 channels: {n, c, h, w} gives {n, 15, h, w}.
    qorvex::ArrayPtr run(const qorvex::ArrayPtr& input) override {
        QThread::msleep(300);
        return qorvex::NdArray::zeros(qorvex::DType::Float32, {input->dim(0), 15, input->dim(2), input->dim(3)});
    }
    int inputChannels() const override { return 1; }
    QString provider() const override { return QStringLiteral("CPUExecutionProvider"); }
};

// B-frame pixel work that holds on until it is released or cancelled.
struct StubbornPixels {
    // Shared with the renderer, which runs on the job's thread and may outlive this object.
    std::shared_ptr<std::atomic_bool> release = std::make_shared<std::atomic_bool>(false);
    qorvex::render::BFrameRefreshWorker::Renderer renderer() const {
        // Captures the flag's shared pointer by value and not this object, then polls both ways
        // out every 2 ms.
        return [release = release](const qorvex::render::BFrameJob& job, const std::function<bool()>& cancelled) {
            while (!*release && !cancelled()) QThread::msleep(2);
            // Hands back the token of its job with empty images, so the result still belongs to
            // the request that caused it.
            return qorvex::render::BFrameResult{job.token, {}, {}, {}, false};
        };
    }
};

TEST_F(PanelLife, CloseWaitsBoundedForTheBFrameWorker) {
    EXPECT_EQ(panel->closeWaitMs(), 2500);
    StubbornPixels pixels;
    // A QPointer turns null when its object is deleted, which is how the test later sees that the
    // teardown removed the worker.
    QPointer<qorvex::render::BFrameRefreshWorker> worker(panel->bframes()._bframe_worker_instance());
    worker->setRenderer(pixels.renderer());
    worker->submit(qorvex::render::BFrameJob{});
    // The pixels are never released in this test, so the close has to give up after these 20 ms
    // instead of the default 2500.
    panel->setCloseWaitMs(20);
    panel->closePanel(nullptr);
    EXPECT_TRUE(worker->isRunning());  // not stopped by the close
    // The close hides the views and empties the plots even though the worker is still busy.
    EXPECT_TRUE(panel->bframes().widgets().viewA->isHidden());
    EXPECT_TRUE(panel->bframes().widgets().barHolderB->isHidden());
    EXPECT_FALSE(panel->bframes().widgets().plotB->containsItem(panel->bframes().widgets().octB));

    // Tearing the panel down cancels the job and deletes the worker; the
    // job's thread ends by itself.
    panel.reset();
    EXPECT_FALSE(worker);
    // The count covers the job threads of the whole process. Waiting for zero keeps this thread
    // from being counted by a later test, such as the one that expects at least one live thread
    // after the teardown.
    EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
}

// The counterpart of the bounded wait: the job is released before the close, so it ends within a
// few milliseconds, far below the default limit.
TEST_F(PanelLife, CloseReturnsOnceTheWorkerEnds) {
    StubbornPixels pixels;
    qorvex::render::BFrameRefreshWorker* worker = panel->bframes()._bframe_worker_instance();
    worker->setRenderer(pixels.renderer());
    worker->submit(qorvex::render::BFrameJob{});
    *pixels.release = true;
    panel->closePanel(nullptr);
    // wait(0) does not block, so true means that the thread had already ended when closePanel
    // returned.
    EXPECT_TRUE(worker->wait(0));  // the close waited for the job's thread to end
}

TEST_F(PanelLife, AWorkerThatOutlivesTheTeardownDeletesItselfLater) {
    strataview::AISegInputs inputs;
    inputs.ort_session = std::make_shared<StubbornSession>();
    // One frame of 16 rows by 4 columns; top 0 and bottom 16 take in its full height, so the crop
    // and raw_size agree.
    inputs.octdata_crop = qorvex::NdArray::full<float>({1, 16, 4}, 0.5f);
    inputs.input_channels = 1;
    inputs.top = 0;
    inputs.bottom = 16;
    inputs.raw_size = {1, 16, 4};
    // The panel is the worker's parent, and a QObject deletes its children. The teardown therefore
    // has to let go of a worker that is still running before the panel's own destruction reaches
    // it.
    auto* ai = new strataview::AISegWorker(std::move(inputs), panel.get());
    // Puts the worker where the run keeps its own, so that the teardown treats it as a run in
    // progress.
    AiRunProbe::worker(panel->aiRun()) = ai;
    ai->start();
    // 1 ms is far shorter than the 300 ms that one batch takes, so the wait runs out while the
    // thread is busy.
    panel->setTeardownWaitMs(1);
    panel.reset();  // must not destroy the running thread
    EXPECT_GE(qorvex::workers::liveJobThreads(), 1);  // still running, no longer the panel's
    EXPECT_TRUE(QTest::qWaitFor([] { return qorvex::workers::liveJobThreads() == 0; }, 10000));
}

// cleanup() replaces the panel inside a living window. Both the deletion of the old panel and the
// subscription of the new one are checked, as either mistake would change the number of
// subscribers.
TEST(PanelInMainWindow, CleanupBuildsAFreshPanelWithoutADanglingSubscription) {
    std::unique_ptr<AppContext> ctx(qorvex::sdk::makeStandardAppContext(QString(), "dark"));
    StrataView window(nullptr, ctx.get());
    QApplication::processEvents();
    QPointer<StrataPanel> first = qobject_cast<StrataPanel*>(window.strataPanel());
    ASSERT_TRUE(first);
    EXPECT_EQ(window.ui()->stackedWidget->indexOf(first->controlWidget()), 0);
    EXPECT_EQ(ctx->event_bus()->subscriberCount("theme_changed"), 1);

    window.cleanup();
    auto* second = qobject_cast<StrataPanel*>(window.strataPanel());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first.data());
    // Objects given to deleteLater() are not removed by processEvents() outside a running event
    // loop, so their delete events are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    // Exactly one: two would mean that the old panel is still subscribed, none that the new one
    // never did.
    EXPECT_EQ(ctx->event_bus()->subscriberCount("theme_changed"), 1);

    themeManager(ctx.get())->set_theme("light");
    QApplication::processEvents();
    EXPECT_EQ(second->theme, "light");
}

}  // namespace

// Widgets need a QApplication, so it is created before the tests run and lives until they have all
// finished.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
