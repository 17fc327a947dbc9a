// The first use of the AI model downloads it behind the run's progress
// dialog: the window goes on handling events, the dialog's Cancel button
// stops the download, and a download that cannot finish (a server too slow
// for the deadline, a transfer cut short) ends the run with its reason in the
// status bar. The store downloads from a real HTTP server on loopback.

#include "fake_host.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "store_fixture.h"

#include "StrataPanel/StrataPanel.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/workers/job_runner.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace weightstore;

// Drives the panel's AI button against the served model and records each status message. A test
// sets up its route, calls useStore(), clicks the button and then pumps events until runEnded().
class PanelModelDownload : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        serveModel();
        host->state.oct = qorvex::NdArray::zeros(qorvex::DType::UInt16, {2, 32, 16});
        // The status bar also sends an empty text when a message is cleared. Skipping it leaves
        // the last real message in statuses.back().
        QObject::connect(host->status.get(), &QStatusBar::messageChanged, host->status.get(),
                         [this](const QString& text) {
                             if (!text.isEmpty()) statuses.push_back(text);
                         });
    }
    // Waits for the job threads before the fixture's members go away, as a download still running
    // would be using the store.
    void TearDown() override { EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; })); }

    // Must come before the click. The run gets a plain pointer, so the fixture keeps the store
    // alive. The default of 600000 ms is ten minutes, so only a test that passes its own limit
    // meets the deadline.
    void useStore(int totalTimeoutMs = 600000) {
        HttpSettings http = fastHttp();
        http.totalTimeoutMs = totalTimeoutMs;
        store = manager(http);
        panel->aiRun().setModelStore(store.get());
    }
    // A server that sends one byte a second.
    void trickleFirstChunk() {
        // The first chunk has 2000 bytes, so at one byte a second it would take 2000 seconds,
        // longer than even the default deadline. Such a download ends only by the deadline or by a
        // cancel.
        Route r;
        r.body = model_.chunks[0];
        r.trickleMs = 1000;
        server_.setRoute(chunkPath(0), r);
    }
    QPushButton* aiSeg() const { return panel->sideForm().pushButton_ai_seg; }
    // Looks at both signs of an ended run: the button can be used again and the download job is
    // gone.
    bool runEnded() const { return aiSeg()->isEnabled() && !panel->aiRun().modelJob(); }
    // Neither the finished chunk nor its ".part" file may stay behind, so a later attempt cannot
    // mistake a fragment for a chunk.
    void expectNoPartialChunk() const {
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(0)));
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(0) + ".part"));
    }

    ScriptedPrompter prompter;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<StrataPanel> panel = std::make_unique<StrataPanel>(host);
    std::unique_ptr<ModelFileManager> store;
    QStringList statuses;
};

TEST_F(PanelModelDownload, ASlowServerMeetsTheDeadlineWhileTheWindowGoesOn) {
    trickleFirstChunk();
    useStore(1500);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(aiSeg(), Qt::LeftButton);
    // The limit lies below the deadline of 1500 ms, so a click that sat through the download would
    // fail here.
    EXPECT_LT(clock.elapsed(), 1000) << "the click must not wait for the download";
    ASSERT_TRUE(panel->aiRun().modelJob());
    ASSERT_TRUE(panel->aiRun().progressDialog());
    const auto* cancel = panel->aiRun().progressDialog()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At 50 ms a tick, 1500 ms leave room for about 30 ticks. Asking for 10 allows for a slow
    // machine and still fails if the event loop was blocked.
    ticker.start(50);
    ASSERT_TRUE(pumpUntil([&] { return runEnded(); }, 10000));
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_GE(ticks, 10) << "the window handled no events during the download";
    // The reason passes through three layers, and each adds its part: the run, the chunk download
    // and the HTTP deadline.
    EXPECT_EQ(statuses.back(),
              "Failed to load AI Model: Failed to download model chunks: The download did not finish within 1500 ms");
    EXPECT_FALSE(panel->aiRun().progressDialog());
    // A failed download must leave no session, or the next run would take the model as loaded.
    EXPECT_FALSE(panel->aiRun().session());
    expectNoPartialChunk();
}

TEST_F(PanelModelDownload, TheDialogsCancelButtonStopsTheDownload) {
    trickleFirstChunk();
    useStore();
    QTest::mouseClick(aiSeg(), Qt::LeftButton);
    ASSERT_TRUE(panel->aiRun().progressDialog());
    // Cancelling is only of interest during a transfer, so the test waits until the server has
    // received a request.
    ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
    auto* cancel = panel->aiRun().progressDialog()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return runEnded(); }, 10000));
    // The transfer would need 2000 seconds, so ending within two shows that the cancel interrupts
    // it.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(statuses.back(), "AI model download cancelled");
    EXPECT_FALSE(panel->aiRun().progressDialog());
    expectNoPartialChunk();
    // A cancel is the user's own choice: it is noted in the status bar and raises no warning box.
    EXPECT_EQ(prompter.count("warning"), 0);
}

TEST_F(PanelModelDownload, ACutDownloadIsNamedInTheStatusBar) {
    Route r;
    r.body = model_.chunks[0].left(1000);  // announced as 2000 bytes
    // The announced length is larger than what is sent, so the connection ends with 1000 bytes
    // outstanding. The client must notice the gap and not take the short body for a whole chunk.
    r.length = Route::Length::LongerThanBody;
    server_.setRoute(chunkPath(0), r);
    useStore();
    QTest::mouseClick(aiSeg(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return runEnded(); }, 10000));
    EXPECT_EQ(statuses.back(), "Failed to load AI Model: Failed to download model chunks: The download of "
                               "stratamodel.enc.000 was cut off after 1000 of 2000 bytes");
    // The 1000 bytes that did arrive are thrown away too.
    expectNoPartialChunk();
}
