// The process-wide manager, its lock and the entry points.

#include "store_fixture.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFileInfo>

#include <future>
#include <thread>

using namespace weightstore;

class ModelManager : public StoreTest {};

// The instance lives as long as the process and takes its paths at the first call, so this test
// needs to be the first user of instance() in its process. The second folder must then have no
// effect.
TEST_F(ModelManager, OneInstanceWithPathsFixedAtFirstUse)
{
    // An optional lets the first setting end before the second one begins.
    std::optional<ScopedEnv> env;
    env.emplace(MODEL_CACHE_DIR_ENV, tmpPath("first").toUtf8());
    ModelFileManager& first = ModelFileManager::instance();
    env.reset();
    env.emplace(MODEL_CACHE_DIR_ENV, tmpPath("second").toUtf8());
    ModelFileManager& second = ModelFileManager::instance();

    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.cache_dir, tmpPath("first") + "/stratamodel");
    // The package root is the parent of the folder that holds the library.
    const QString libraryDir = qEnvironmentVariable("STRATAVIEW_LIB_DIR");
    if (!libraryDir.isEmpty()) {
        // Links are resolved first and the last part is then cut off, so /a/lib gives /a.
        EXPECT_EQ(second.package_root, QFileInfo(QDir(libraryDir).canonicalPath()).path());
    }
}

// The callers use two separate managers on the same cache, so a lock kept inside each object would
// not be enough to pass.
TEST_F(ModelManager, LockSerialisesTwoCallers)
{
    serveModel();
    Route held;
    held.body = model_.chunks[0];
    held.held = true;
    server_.setRoute(chunkPath(0), held);

    // A console of its own shows what the second caller did, apart from the output of the first.
    CapturedConsole secondConsole;
    ModelFileManager first(config());
    ModelStoreConfig secondConfig = config();
    secondConfig.console = secondConsole.sink();
    ModelFileManager second(secondConfig);

    auto a = std::async(std::launch::async, [&] { return first.get_model_file_path(); });
    // Once the request has arrived, the first caller is inside the download and holds the lock, so
    // the second is sure to come later.
    ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
    auto b = std::async(std::launch::async, [&] { return second.get_model_file_path(); });
    // Give the second caller time to reach the lock; without the lock it would
    // request the held chunk itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server_.release();

    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(a.get(), first.model_file);
    EXPECT_EQ(b.get(), first.model_file);
    // One request per chunk for both callers together: the second finds the finished model once it
    // gets the lock.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server_.requestCount(chunkPath(i)), 1);
    EXPECT_EQ(secondConsole.text(), "");  // it only verified the file the first caller made
}

TEST_F(ModelManager, AnErrorReleasesTheLock)
{
    // Valid JSON of the wrong kind, which makes the call throw while it holds the lock.
    writeManifest("[\"a list, not an object\"]");
    const auto store = manager();
    EXPECT_THROW(store->get_model_file_path(), qorvex::HostError);

    // Runs on another thread, so a lock still held by this one would keep it waiting and show up
    // as a timeout.
    auto next = std::async(std::launch::async, [&] { return store->ensure_model_ready(); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The same manifest error comes back as false here, because ensure_model_ready does not pass
    // the exception on.
    EXPECT_FALSE(next.get());
}

TEST_F(ModelManager, ReadinessAndBundledChunksOnlyLookAtFiles)
{
    const auto store = manager();
    EXPECT_FALSE(store->is_model_ready());
    // The content is wrong on purpose: readiness means only that the file is there, while the
    // digest is left to the calls that return the path.
    writeFile(modelFile(), "corrupt");
    EXPECT_TRUE(store->is_model_ready());

    EXPECT_FALSE(store->has_bundled_chunks());
    shipChunks({0, 1, 2});
    EXPECT_TRUE(store->has_bundled_chunks());
    // Both queries are silent, so they can be asked at any time without adding to the console.
    EXPECT_EQ(console_.text(), "");
}
