// Chunk downloads against the scripted loopback server.

#include "store_fixture.h"

#include "utils/weightstore/http_download.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFileInfo>

using namespace weightstore;

class ChunkDownload : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        serveModel();
    }
    // QFileInfo::exists() follows links and returns false for a dangling one, so the second test
    // is needed to notice a link left behind.
    bool exists(const QString& path) const { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }
    // The folder "out" of the test, opened as a cache folder.
    CacheFolder outFolder() const { return *CacheFolder::open(tmpPath("out"), {}, true); }
};

// A full run on an empty cache. It relies on the chunks being fetched one after another in the
// order of the metadata, since request i is compared with chunk i.
TEST_F(ChunkDownload, FetchesEachChunkOnceWithUserAgentAndSingleSlash)
{
    const auto store = manager();
    ASSERT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(readFile(modelFile()), model_.whole);

    const std::vector<RecordedRequest> requests = server_.requests();
    // Must stop the test on failure, because the loop indexes the list up to 2.
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[size_t(i)].method, "GET");
        EXPECT_EQ(requests[size_t(i)].path, chunkPath(i));
        EXPECT_EQ(requests[size_t(i)].userAgent, "qorvex-ext-strataview");
    }
    // The address is matched up to its line end, so a doubled slash between the base and the path,
    // or anything after the file name, would fail.
    EXPECT_TRUE(console_.text().contains("Downloading stratamodel.enc.000: " + server_.baseUrl() +
                                         "/pkg/qorvex_ext_strataview/stratamodel/stratamodel.enc.000\n"));

    // The downloaded set is used from then on: no request again.
    QFile::remove(modelFile());
    // Only the assembled file was deleted. The chunks are still in the cache, so the model is put
    // together again from them and the count stays at 3.
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(readFile(modelFile()), model_.whole);
    EXPECT_EQ(totalRequests(), 3);
}

TEST_F(ChunkDownload, CachedChunksWithTheRightDigestAreNotFetched)
{
    // One chunk of each kind: 0 is cached and correct, 1 is cached with the wrong content, and 2
    // is absent. That gives the request counts 0, 1 and 1 below.
    cacheChunks({0});
    writeFile(cacheChunk(1), "stale");
    const auto store = manager();
    // Calls the download step directly, so the result is about the chunks alone and no model is
    // assembled.
    ASSERT_TRUE(store->_download_chunks());
    EXPECT_TRUE(console_.lines().contains("  already cached: stratamodel.enc.000"));
    EXPECT_EQ(server_.requestCount(chunkPath(0)), 0);
    EXPECT_EQ(server_.requestCount(chunkPath(1)), 1);
    EXPECT_EQ(server_.requestCount(chunkPath(2)), 1);
    EXPECT_EQ(readFile(cacheChunk(1)), model_.chunks[1]);
}

TEST_F(ChunkDownload, EmptyChunkListCreatesTheFolderAndFetchesNothing)
{
    // A consistent description of an empty model: size 0 with the digest of no bytes.
    writeMetadata(QJsonObject{{"original_size", 0}, {"original_md5", md5Hex({})}, {"chunks", QJsonArray()}});
    const auto store = manager();
    // Having nothing to fetch counts as success, and the folder is still created.
    EXPECT_TRUE(store->_download_chunks());
    EXPECT_TRUE(QFileInfo(store->chunks_dir).isDir());
    EXPECT_EQ(totalRequests(), 0);
}

struct FailingRoute {
    const char* what;
    Route route;
    const char* message;  // part of the console text
};

// Chunk 0 fails in a different way each time, and the transfer must end the whole step without a
// retry or a request for a later chunk.
TEST_F(ChunkDownload, FailedTransfersStopAndLeaveNothingBehind)
{
    auto route = [](int status, Route::Length length, QByteArray body) {
        Route r;
        r.status = status;
        r.length = length;
        r.body = std::move(body);
        return r;
    };
    // In "wrong body" the transfer itself is complete and only the digest gives it away, hence the
    // different message. The text for "short body" stops before the announced size, as only the
    // start of the line is compared.
    const std::vector<FailingRoute> cases = {
        {"404", route(404, Route::Length::Correct, "missing"), "Failed to download model chunks: "},
        {"500", route(500, Route::Length::Correct, "broken"), "Failed to download model chunks: "},
        {"bogus length", route(200, Route::Length::Bogus, model_.chunks[0]), "Failed to download model chunks: "},
        {"wrong body", route(200, Route::Length::Correct, "not the chunk"),
         "Error: MD5 mismatch for stratamodel.enc.000"},
        {"short body", route(200, Route::Length::LongerThanBody, model_.chunks[0].left(1000)),
         "Failed to download model chunks: The download of stratamodel.enc.000 was cut off after 1000 of "},
    };
    for (const FailingRoute& c : cases) {
        // Each case starts without a cache, so what is missing afterwards was not left over from
        // the case before.
        QDir(cacheRoot()).removeRecursively();
        console_.clear();
        server_.setRoute(chunkPath(0), c.route);
        const int before = totalRequests();
        const auto store = manager();
        EXPECT_FALSE(store->_download_chunks()) << c.what;
        EXPECT_TRUE(console_.text().contains(c.message)) << c.what << ": " << console_.text().toStdString();
        // Exactly one more request: the failing one for chunk 0.
        EXPECT_EQ(totalRequests(), before + 1) << c.what << ": later chunks must not be tried";
        EXPECT_FALSE(exists(cacheChunk(0))) << c.what;
        EXPECT_FALSE(exists(cacheChunk(0) + ".part")) << c.what;
    }
}

TEST_F(ChunkDownload, ShortBodyReportsThePercentageReached)
{
    Route r;
    r.body = model_.chunks[0].left(1000);  // announced as 2000 bytes
    r.length = Route::Length::LongerThanBody;
    server_.setRoute(chunkPath(0), r);
    const auto store = manager();
    EXPECT_FALSE(store->_download_chunks());
    // 1000 of 2000 bytes is 50%, and both sizes round to 0.0 MB. The error follows the progress
    // text directly, because an unfinished progress line has no line end.
    EXPECT_TRUE(console_.text().endsWith("\r  stratamodel.enc.000:     0.0 /     0.0 MB ( 50%)"
                                         "Failed to download model chunks: The download of stratamodel.enc.000 was "
                                         "cut off after 1000 of 2000 bytes\n"))
        << console_.text().toStdString();
    EXPECT_FALSE(console_.text().contains("(100%)"));
}

// Without an announced length the end of the connection marks the end of the body, and the
// assembled model shows that nothing was lost.
TEST_F(ChunkDownload, BodyWithoutLengthIsAccepted)
{
    for (int i = 0; i < 3; ++i) {
        Route r;
        r.body = model_.chunks[size_t(i)];
        r.length = Route::Length::Absent;
        server_.setRoute(chunkPath(i), r);
    }
    const auto store = manager();
    ASSERT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(readFile(modelFile()), model_.whole);
    // A percentage needs a known total, so none may be printed here.
    EXPECT_FALSE(console_.text().contains("%)"));
}

TEST_F(ChunkDownload, KnownLengthProgressEveryFivePercentEndsWithALineEnd)
{
    Route r;
    // Ten blocks of DOWNLOAD_CHUNK bytes: each block is 10% of the body and so passes the 5% step,
    // which gives one report per block and ten in all.
    r.body = QByteArray(10 * DOWNLOAD_CHUNK, 'x');
    server_.setRoute("/big", r);
    const QString dest = tmpPath("out/big.bin");
    _download_file(server_.baseUrl() + "/big", outFolder(), "big.bin", "big", fastHttp(), console_.sink());
    EXPECT_EQ(readFile(dest), r.body);

    // Every report begins with a carriage return, so the piece before the first one is dropped.
    const QStringList progress = console_.text().split(u'\r').mid(1);
    ASSERT_EQ(progress.size(), 10);
    EXPECT_EQ(progress.first(), "  big:     0.2 /     2.5 MB ( 10%)");
    // Only the report at 100% carries the line end; the others are overwritten in place.
    EXPECT_EQ(progress.last(), "  big:     2.5 /     2.5 MB (100%)\n");
    EXPECT_FALSE(QFileInfo::exists(dest + ".part"));
}

TEST_F(ChunkDownload, UnknownLengthProgressEveryTwentyMegabytes)
{
    Route r;
    // 20971520 is 20 x 1048576, the first 20 MB mark. The extra block goes past it without
    // reaching the next mark, so exactly one report is expected.
    r.body = QByteArray(20971520 + DOWNLOAD_CHUNK, 'y');
    r.length = Route::Length::Absent;
    server_.setRoute("/huge", r);
    _download_file(server_.baseUrl() + "/huge", outFolder(), "huge.bin", "huge", fastHttp(), console_.sink());
    EXPECT_EQ(console_.text().split(u'\r').mid(1), QStringList{"  huge:    20.0 MB"});
}

TEST_F(ChunkDownload, StallIsEndedByTheReadTimeout)
{
    struct Stall {
        const char* what;
        bool beforeHead;
        Route::Length length;
        qsizetype stallAfter;
    };
    // Silence at three stages: before the head, after 1000 of 1500 bytes, and after all 1500 bytes
    // when 2500 were announced. In the last case the client cannot know that nothing more will
    // come, so only the timeout ends the wait.
    const std::vector<Stall> cases = {
        {"no answer", true, Route::Length::Correct, -1},
        {"mid-body", false, Route::Length::Correct, 1000},
        {"after a body shorter than announced", false, Route::Length::LongerThanBody,
         model_.chunks[0].size()},
    };
    HttpSettings http = fastHttp();
    // The same number appears in the message expected below.
    http.readTimeoutMs = 300;
    for (const Stall& c : cases) {
        SCOPED_TRACE(c.what);
        Route r;
        r.body = model_.chunks[0];
        r.held = c.beforeHead;
        r.length = c.length;
        r.stallAfter = c.stallAfter;
        server_.setRoute("/stall", r);
        const QString dest = tmpPath("out/stall.bin");
        // Caught by hand rather than with EXPECT_THROW, because the text of the message is checked
        // too.
        try {
            _download_file(server_.baseUrl() + "/stall", outFolder(), "stall.bin", "stall", http, console_.sink());
            ADD_FAILURE() << "a stalled transfer must fail";
        } catch (const qorvex::HostError& e) {
            EXPECT_EQ(e.message(), "Read timed out: no data for 300 ms");
        }
        EXPECT_FALSE(exists(dest));
        EXPECT_FALSE(exists(dest + ".part"));
    }
}

TEST_F(ChunkDownload, ProxiesAreNotUsedForLoopback)
{
    // Held in a vector so that each setting lasts until the end of the test and not just for one
    // turn of the loop.
    std::vector<std::unique_ptr<ScopedEnv>> proxies;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        proxies.push_back(std::make_unique<ScopedEnv>(name, QByteArray("http://127.0.0.1:9")));
    // Removed so that an exemption for loopback in the caller's environment cannot be the reason
    // the proxies are left out.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        proxies.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(totalRequests(), 3);
}

TEST_F(ChunkDownload, OnlyHttpAndHttpsUrlsAreFollowed)
{
    // The address without a scheme has to stay last: the console is cleared on each turn, and the
    // check after the loop reads only what the last one printed.
    for (const QByteArray& url : {QByteArray("file:///etc/passwd"), QByteArray("ftp://127.0.0.1:9/m"),
                                 QByteArray("127.0.0.1:9/m")}) {
        ScopedEnv env(MODEL_URL_ENV, url);
        console_.clear();
        EXPECT_FALSE(manager()->_download_chunks()) << url.constData();
        EXPECT_TRUE(console_.text().startsWith("Error: ")) << console_.text().toStdString();
        // The address is refused before the store creates anything in the cache.
        EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
    }
    EXPECT_TRUE(console_.text().contains("no scheme"));
    EXPECT_EQ(totalRequests(), 0);
}

TEST_F(ChunkDownload, RedirectsAreFollowedOnlyToHttp)
{
    // The first answer is an ordinary http reply, so checking only the configured address would
    // miss the file address it leads to.
    Route toFile;
    toFile.status = 302;
    toFile.location = "file:///etc/hostname";
    server_.setRoute(chunkPath(0), toFile);
    EXPECT_FALSE(manager()->_download_chunks());
    EXPECT_TRUE(console_.text().contains("Failed to download model chunks: ")) << console_.text().toStdString();
    EXPECT_TRUE(console_.text().contains("file")) << console_.text().toStdString();
    EXPECT_FALSE(exists(cacheChunk(0)));

    // The other half of the rule: a redirect to an http address is followed, so the refusal above
    // is about the target and not about redirects as such.
    Route toHttp;
    toHttp.status = 302;
    toHttp.location = (server_.baseUrl() + "/elsewhere/0").toLatin1();
    server_.setRoute(chunkPath(0), toHttp);
    Route moved;
    moved.body = model_.chunks[0];
    server_.setRoute("/elsewhere/0", moved);
    EXPECT_TRUE(manager()->_download_chunks());
    EXPECT_EQ(server_.requestCount("/elsewhere/0"), 1);
}

TEST_F(ChunkDownload, BodiesPastTheSizeCapAreRefused)
{
    HttpSettings http = fastHttp();
    http.maxChunkBytes = 1000;  // chunk 0 has 1500 bytes
    // With Correct the 1500 bytes are known from the head of the reply. With Absent only counting
    // the received bytes can show that the cap of 1000 is passed.
    for (const Route::Length length : {Route::Length::Absent, Route::Length::Correct}) {
        Route r;
        r.body = model_.chunks[0];
        r.length = length;
        server_.setRoute(chunkPath(0), r);
        console_.clear();
        EXPECT_FALSE(manager(http)->_download_chunks());
        EXPECT_TRUE(console_.text().contains("Failed to download model chunks: ")) << console_.text().toStdString();
        EXPECT_FALSE(exists(cacheChunk(0)));
        EXPECT_FALSE(exists(cacheChunk(0) + ".part"));
    }
}

TEST_F(ChunkDownload, InvalidChunkNamesAreNeverUsedAsPaths)
{
    // The first and third names start with "stratamodel.", so a check on the prefix alone would
    // let them through; what rules them out is the slash.
    for (const QString name : {"stratamodel./../../escape", "../escape", "stratamodel.a/b"}) {
        QJsonObject metadata = model_.metadata();
        QJsonArray chunks = metadata["chunks"].toArray();
        // Appended after the valid chunks. That no request is made shows that the whole list is
        // checked before the first chunk is fetched.
        chunks.append(QJsonObject{{"filename", name}, {"md5", md5Hex("x")}});
        metadata["chunks"] = chunks;
        writeMetadata(metadata);
        console_.clear();
        EXPECT_EQ(manager()->get_model_file_path(), std::nullopt);
        EXPECT_TRUE(console_.text().startsWith("Error: metadata lists ")) << console_.text().toStdString();
        // One line only: the refusal ends the call, and no message from a later step may follow.
        EXPECT_EQ(console_.lines().size(), 1);
        EXPECT_FALSE(manager()->has_bundled_chunks());
    }
    EXPECT_EQ(totalRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
    EXPECT_FALSE(QFileInfo::exists(tmpPath("escape")));
}

TEST_F(ChunkDownload, ForeignChunkNamesFetchNothing)
{
    QJsonObject metadata = model_.metadata();
    // The middle name belongs to the model and must not be reported, while the other two are
    // listed in the order of the metadata.
    metadata["chunks"] = QJsonArray{QJsonObject{{"filename", "a"}, {"md5", md5Hex("a")}},
                                    QJsonObject{{"filename", "stratamodel.enc.000"}, {"md5", md5Hex("b")}},
                                    QJsonObject{{"filename", "b"}, {"md5", md5Hex("b")}}};
    writeMetadata(metadata);
    EXPECT_FALSE(manager()->_download_chunks());
    EXPECT_EQ(console_.lines(),
              QStringList{"Error: metadata lists chunks that do not belong to model 'stratamodel': ['a', 'b']"});
    EXPECT_EQ(totalRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
}

TEST_F(ChunkDownload, NoConfiguredUrlOrMetadataIsReported)
{
    {
        // An address of spaces alone counts as not configured. The setting ends with this block,
        // so the second half runs with the fixture's address and can only fail on the metadata.
        ScopedEnv env(MODEL_URL_ENV, QByteArray("   "));
        EXPECT_FALSE(manager()->_download_chunks());
        EXPECT_EQ(console_.lines(), QStringList{"Model chunks are not bundled and no download URL is configured."});
    }
    console_.clear();
    QFile::remove(packageRoot() + "/model/chunks/stratamodel.meta.json");
    EXPECT_FALSE(manager()->_download_chunks());
    EXPECT_EQ(console_.lines(), QStringList{"Error: metadata file not found; cannot download model chunks."});
    EXPECT_EQ(totalRequests(), 0);
}

TEST_F(ChunkDownload, MalformedMetadataReachesTheCaller)
{
    // In order: no chunk list, a chunk without a file name, a file name that is a number, and a
    // chunk list that is a string.
    const std::vector<QJsonObject> malformed = {
        QJsonObject{{"original_size", 1}},
        QJsonObject{{"chunks", QJsonArray{QJsonObject{{"md5", "x"}}}}},
        QJsonObject{{"chunks", QJsonArray{QJsonObject{{"filename", 3}, {"md5", "x"}}}}},
        QJsonObject{{"chunks", "stratamodel.enc.000"}},
    };
    for (const QJsonObject& metadata : malformed) {
        writeMetadata(metadata);
        // Unlike a failed transfer, which makes the call return false, a malformed description is
        // thrown to the caller.
        EXPECT_THROW(manager()->_download_chunks(), qorvex::HostError);
    }
    EXPECT_EQ(totalRequests(), 0);
}
