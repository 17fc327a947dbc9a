// One request for the model file is bounded: a server too slow to finish
// meets the overall deadline, Cancel ends the download at once, and a
// download cut short is reported as cut, not as a digest mismatch. Each
// leaves no partial chunk and hands back the reason.

#include "store_fixture.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

using namespace weightstore;
using Clock = std::chrono::steady_clock;

// The failing tests here all spoil chunk 0, the first one fetched, so one shared check of that
// chunk and the model file covers them.
class DownloadLimits : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        serveModel();
    }
    void expectNoPartialChunk() const
    {
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(0)));
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(0) + ".part"));
        EXPECT_FALSE(QFileInfo::exists(modelFile()));
    }
    // A server that sends one byte a second.
    void trickleFirstChunk()
    {
        Route r;
        r.body = model_.chunks[0];
        // At one byte a second the 1500 bytes of chunk 0 would take 25 minutes. Data keeps
        // arriving all the while, so the transfer never goes quiet for long and has to be ended by
        // the deadline or by Cancel.
        r.trickleMs = 1000;
        server_.setRoute(chunkPath(0), r);
    }
};

TEST_F(DownloadLimits, AServerTooSlowToFinishMeetsTheDeadline)
{
    trickleFirstChunk();
    HttpSettings http = fastHttp();
    http.totalTimeoutMs = 1500;
    const auto store = manager(http);
    const auto start = Clock::now();
    const ModelFileResult result = store->fetch_model_file({});
    // Leaves 3.5 seconds of slack over the deadline for a busy machine, yet is far below the time
    // the full body would need.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.path, std::nullopt);
    EXPECT_EQ(result.failure, "Failed to download model chunks: The download did not finish within 1500 ms");
    expectNoPartialChunk();
}

TEST_F(DownloadLimits, CancelEndsTheDownloadAtOnce)
{
    trickleFirstChunk();
    std::atomic<bool> cancel{false};
    // Holds the bare tick count of the clock, which is turned back into a time point for the
    // comparison below.
    std::atomic<Clock::rep> cancelledAt{0};
    CapturedConsole seen;
    FetchRequest request;
    request.cancelled = [&] { return cancel.load(); };
    request.observer = seen.sink();
    // Plays the user on a second thread, since the fetch blocks this one. It waits for the request
    // and a little longer, so Cancel comes in the middle of the transfer and not before it.
    std::thread user([&] {
        server_.waitForRequests(1, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Noted before the flag is set, so the whole reaction time is measured and the value is
        // there once the fetch has seen the flag.
        cancelledAt = Clock::now().time_since_epoch().count();
        cancel = true;
    });
    const auto store = manager();
    const ModelFileResult result = store->fetch_model_file(request);
    // Taken before the join, so that waiting for the other thread is not counted.
    const auto ended = Clock::now();
    user.join();
    // One second is also the gap between two bytes.
    EXPECT_LT(ended - Clock::time_point(Clock::duration(cancelledAt.load())), std::chrono::seconds(1));
    EXPECT_EQ(result.path, std::nullopt);
    EXPECT_EQ(result.failure, "Failed to download model chunks: The download was cancelled");
    // The observer in the request receives the progress text that the console gets.
    EXPECT_TRUE(seen.text().startsWith("Downloading stratamodel.enc.000: ")) << seen.text().toStdString();
    expectNoPartialChunk();
}

TEST_F(DownloadLimits, ACutDownloadNamesTheCut)
{
    Route r;
    r.body = model_.chunks[0].left(1000);  // announced as 2000 bytes
    r.length = Route::Length::LongerThanBody;
    server_.setRoute(chunkPath(0), r);
    const auto store = manager();
    const ModelFileResult result = store->fetch_model_file({});
    EXPECT_EQ(result.path, std::nullopt);
    EXPECT_EQ(result.failure,
              "Failed to download model chunks: The download of stratamodel.enc.000 was cut off after 1000 of 2000 bytes");
    // The cut is reported before any digest is compared; a mismatch message would hide the real
    // cause.
    EXPECT_FALSE(console_.text().contains("MD5 mismatch"));
    expectNoPartialChunk();
}

TEST_F(DownloadLimits, AFetchThatSucceedsGivesThePath)
{
    const auto store = manager();
    const ModelFileResult result = store->fetch_model_file({});
    EXPECT_EQ(result.path, store->model_file);
    // An empty failure text goes with a path; in the failing tests above it is the other way
    // round.
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(readFile(modelFile()), model_.whole);
}
