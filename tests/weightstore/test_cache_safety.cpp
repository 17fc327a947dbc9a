// The cache folder chain: symbolic links, foreign and open folders, and
// links swapped in while the store works.

#include "store_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace weightstore;

namespace {

// Serves as both user and group in the chown below and as the expected st_uid afterwards, so the
// two uses must stay the same value.
constexpr uid_t NOBODY = 65534;

// The POSIX calls below take file names as bytes. Each result is a temporary, so its constData()
// may only be used within the same full expression.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Every entry under a folder with its size, without following links.
QStringList listing(const QString& folder)
{
    // Two listings are compared to show that a folder was left alone. An entry carries path, kind
    // and size, so added, removed, resized or replaced entries show up; contents and modes are not
    // part of it.
    QStringList entries;
    // Hidden and System bring in dot files and dangling links, which a plain listing would leave
    // out.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // The link test has to come first: isDir() and size() follow a link, so a link to a folder
        // would otherwise be listed as a folder.
        const QString kind = info.isSymLink() ? QStringLiteral("link")
                             : info.isDir()   ? QStringLiteral("folder")
                                              : QString::number(info.size());
        entries << info.filePath() + u' ' + kind;
    }
    // QDirIterator promises no order, so unsorted lists of the same tree could differ.
    entries.sort();
    return entries;
}

struct stat lstatOf(const QString& path)
{
    // Zeroed because the result of lstat is not checked: a path that does not exist then reads as
    // mode 0, which matches none of the modes expected here.
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st;
}

QString refusalLine(const char* prefix, const QString& reason, const QString& folder)
{
    // The three values are put in by one arg() call, so a percent sign in the folder name is not
    // taken for a placeholder. With the reason "that is a symbolic link" and the folder "/x" the
    // line ends in "Refusing to use a folder that is a symbolic link: '/x'".
    return QStringLiteral("%1Refusing to use a folder %2: '%3'").arg(QLatin1String(prefix), reason, folder);
}

}  // namespace

class CacheSafety : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        serveModel();
    }

    // A store on its own cache root under "caches/<name>".
    std::unique_ptr<ModelFileManager> storeOn(const QString& root, HttpSettings http = fastHttp())
    {
        ModelStoreConfig cfg = config(http);
        // Only the root differs from the fixture's configuration. It is used exactly as given, so
        // a test can also pass "/" or a path that runs through a link.
        cfg.cacheRoot = root;
        return std::make_unique<ModelFileManager>(cfg);
    }
};

// Each case plants one link in a chain of its own, calls the store's three entry points, and then
// compares the request count and the link target with what they were before.
TEST_F(CacheSafety, LinksInTheCacheChainAreRefusedBeforeAnyDownload)
{
    struct LinkCase {
        const char* name;
        const char* linkAt;   // below the cache root ("" is the root itself)
        const char* inside;   // folders in the link target, as the level it replaces would hold
        bool shipped;         // the package carries the chunks
        bool plantedModel;    // the link target holds a valid model file
        const char* prefix;   // of the console line
    };
    // In the case "model", caches/model/stratamodel is a link to elsewhere/model, which already
    // holds an empty "chunks" folder. The chain would therefore work if the link were followed,
    // and only the check on links can stop the store. The prefix depends on the chunks: without
    // shipped ones the download step meets the link, with them the reassembly step does.
    const std::vector<LinkCase> cases = {
        {"root", "", "/stratamodel/chunks", false, false, "Failed to download model chunks: "},
        {"model", "/stratamodel", "/chunks", false, false, "Failed to download model chunks: "},
        {"chunks", "/stratamodel/chunks", "", false, false, "Failed to download model chunks: "},
        {"model-planted", "/stratamodel", "/chunks", false, true, "Failed to download model chunks: "},
        {"root-shipped", "", "/stratamodel", true, false, "Error during reassembly: "},
        {"model-shipped", "/stratamodel", "", true, true, "Error during reassembly: "},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Chunks shipped for an earlier case would send this one down the reassembly path and
        // change the expected prefix.
        for (int i = 0; i < 3; ++i)
            QFile::remove(packageChunk(i));
        if (c.shipped) {
            shipChunks({0, 1, 2});
        }
        const QString root = tmpPath(QStringLiteral("caches/") + c.name);
        const QString link = root + QLatin1String(c.linkAt);
        const QString target = tmpPath(QStringLiteral("elsewhere/") + c.name);
        makeDirs(target + QLatin1String(c.inside));
        // Seen through the link, this is a complete model in the right place, and it still must
        // not count as ready.
        if (c.plantedModel)
            writeFile(target + "/stratamodel.enc", model_.whole);
        // Only the parent is made, because symlink() fails if the name of the link is already
        // taken.
        makeDirs(QFileInfo(link).path());
        ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0);
        const QStringList before = listing(target);
        // The server's count runs on across the cases, so each case compares against its own
        // starting value.
        const int requestsBefore = totalRequests();
        console_.clear();

        const auto store = storeOn(root);
        EXPECT_FALSE(store->is_model_ready());
        std::optional<QString> path;
        EXPECT_NO_THROW(path = store->get_model_file_path());
        EXPECT_EQ(path, std::nullopt);
        // Starts as true so that a call that throws fails the next check as well, instead of
        // leaving a value that looks like the expected answer.
        bool ready = true;
        EXPECT_NO_THROW(ready = store->ensure_model_ready());
        EXPECT_FALSE(ready);

        EXPECT_TRUE(console_.lines().contains(refusalLine(c.prefix, "that is a symbolic link", link)))
            << console_.text().toStdString();
        EXPECT_EQ(totalRequests(), requestsBefore);
        // The target is unchanged, so nothing was created, written or removed through the link.
        // The next check shows that the link was not replaced by a real folder either.
        EXPECT_EQ(listing(target), before);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

// Every fault is tried at each of the three levels, with the other two levels left as makeDirs
// creates them, so the refusal has to name exactly the folder that was changed.
TEST_F(CacheSafety, ForeignOrOpenCacheFoldersAreRefused)
{
    struct FolderFault {
        const char* name;
        mode_t mode;
        bool foreignOwner;
        const char* reason;
    };
    // 0775 opens only the group's write bit and 0757 only that of others, so each bit is shown to
    // be enough by itself. In 1777 the sticky bit is set too and does not excuse the open folder.
    const std::vector<FolderFault> faults = {
        {"0777", 0777, false, "writable by group or others (mode 0777)"},
        {"0775", 0775, false, "writable by group or others (mode 0775)"},
        {"0757", 0757, false, "writable by group or others (mode 0757)"},
        {"1777", 01777, false, "writable by group or others (mode 1777)"},
        {"nobody", 0700, true, "owned by another user"},
    };
    const bool root = ::geteuid() == 0;
    for (const char* level : {"", "/stratamodel", "/stratamodel/chunks"}) {
        for (const FolderFault& f : faults) {
            if (f.foreignOwner && !root)
                continue;  // only root can give a folder away; see below
            // Slashes become dashes to give each pair a tree of its own: "0775" with
            // "/stratamodel/chunks" uses caches/0775-stratamodel-chunks.
            const QString cacheRoot = tmpPath(QStringLiteral("caches/%1%2").arg(f.name, QString::fromLatin1(level).replace(u'/', u'-')));
            const QString folder = cacheRoot + QLatin1String(level);
            SCOPED_TRACE(folder.toStdString());
            makeDirs(cacheRoot + "/stratamodel/chunks");
            // A valid model in the model folder must not be taken from a refused folder.
            const bool planted = QLatin1String(level) != QLatin1String("/stratamodel/chunks");
            if (planted)
                writeFile(cacheRoot + "/stratamodel/stratamodel.enc", model_.whole);
            // Set with chmod because the umask would take bits away from a mode given at creation.
            // It comes after the folders and the planted model are written, so the fault is the
            // last change to the tree.
            ASSERT_EQ(::chmod(native(folder).constData(), f.mode), 0);
            if (f.foreignOwner) {
                ASSERT_EQ(::chown(native(folder).constData(), NOBODY, NOBODY), 0);
            }
            const QStringList before = listing(cacheRoot);
            const int requestsBefore = totalRequests();
            console_.clear();

            const auto store = storeOn(cacheRoot);
            std::optional<QString> path;
            EXPECT_NO_THROW(path = store->get_model_file_path());
            EXPECT_EQ(path, std::nullopt);
            // No chunks are shipped in this test, so the refusal is reported by the download step
            // at every level.
            EXPECT_TRUE(console_.lines().contains(
                refusalLine("Failed to download model chunks: ", QLatin1String(f.reason), folder)))
                << console_.text().toStdString();
            EXPECT_EQ(totalRequests(), requestsBefore);
            EXPECT_EQ(listing(cacheRoot), before);
            // The mask drops the file type but keeps the sticky bit, so 1777 is compared in full.
            // A refused folder must keep its mode and owner: the store reports the fault and does
            // not repair it.
            EXPECT_EQ(lstatOf(folder).st_mode & 07777, f.mode);
            EXPECT_EQ(lstatOf(folder).st_uid, f.foreignOwner ? NOBODY : ::geteuid());
        }
    }
    // Covers the owner check for runs without root rights, where the chown case above is skipped.
    // For root the folder "/" would normally be its own, so the branch would prove nothing.
    if (!root) {
        // The file-system root belongs to another user.
        const auto store = storeOn(QStringLiteral("/"));
        EXPECT_EQ(store->get_model_file_path(), std::nullopt);
        EXPECT_TRUE(console_.text().contains("Refusing to use a folder owned by another user: '/'"))
            << console_.text().toStdString();
    }
}

TEST_F(CacheSafety, ClosedFoldersMadeBeforehandAreUsed)
{
    // The counterpart to the refusals: 0755 and 0750 let others or the group read, but nobody
    // except the owner can write, and that is enough for the store.
    for (const mode_t mode : {0700, 0755, 0750}) {
        // Base 8 with no padding, so mode 0755 gives the folder caches/755.
        const QString cacheRoot = tmpPath(QStringLiteral("caches/%1").arg(mode, 0, 8));
        SCOPED_TRACE(cacheRoot.toStdString());
        makeDirs(cacheRoot + "/stratamodel/chunks");
        for (const char* level : {"", "/stratamodel", "/stratamodel/chunks"})
            ASSERT_EQ(::chmod(native(cacheRoot + level).constData(), mode), 0);
        const auto store = storeOn(cacheRoot);
        EXPECT_EQ(store->get_model_file_path(), store->model_file);
        EXPECT_EQ(readFile(store->model_file), model_.whole);
        // The folder is used as found; its mode is not narrowed to 0700.
        EXPECT_EQ(lstatOf(cacheRoot).st_mode & 07777, mode);
    }
}

TEST_F(CacheSafety, LinksAboveTheCacheRootAreTheUsersOwnLayout)
{
    // A home folder reached through a link (/home -> /var/home) is followed;
    // the folders the store creates below it are private.
    const QString real = tmpPath("var/home");
    makeDirs(real);
    ASSERT_EQ(::symlink(native(real).constData(), native(tmpPath("home")).constData()), 0);
    // Here "home" is the link, while "new" and "cache" do not exist yet, so the store has to
    // create them behind the link.
    const auto store = storeOn(tmpPath("home/new/cache"));
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    // Read by the real path, which shows that the files ended up in the folder the link points to.
    EXPECT_EQ(readFile(real + "/new/cache/stratamodel/stratamodel.enc"), model_.whole);
    for (const char* created : {"/new", "/new/cache", "/new/cache/stratamodel", "/new/cache/stratamodel/chunks"})
        EXPECT_EQ(lstatOf(real + created).st_mode & 07777, 0700) << created;
}

// The held reply fixes the order of events: the store opens its folders and sends the first
// request, the folder is swapped, and only then can the first chunk arrive.
TEST_F(CacheSafety, WritesStayInTheOpenedFolderWhenALinkIsSwappedIn)
{
    Route first;
    first.body = model_.chunks[0];
    first.held = true;
    server_.setRoute(chunkPath(0), first);
    const QString elsewhere = tmpPath("elsewhere");
    // With a "chunks" folder in place, a write that went by path would succeed here and be seen in
    // the listing below.
    makeDirs(elsewhere + "/chunks");
    const QString moved = tmpPath("moved");

    const auto store = manager();
    // Needs a thread of its own, because the call blocks until the held reply is released.
    auto result = std::async(std::launch::async, [&] { return store->get_model_file_path(); });
    // The swap must not happen earlier: before the first request the store might not have opened
    // the folder, and would then simply refuse the link.
    ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
    // The chunk folder is open and the transfer has begun: the model folder
    // moves away and a link to another folder takes its place.
    ASSERT_EQ(::rename(native(cacheDir()).constData(), native(moved).constData()), 0);
    // The rename has to come first, since symlink() does not replace an existing name.
    ASSERT_EQ(::symlink(native(elsewhere).constData(), native(cacheDir()).constData()), 0);
    server_.release();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // A value the store would not return, so an exception cannot pass for the expected nullopt.
    std::optional<QString> path = QStringLiteral("not returned");
    EXPECT_NO_THROW(path = result.get());
    EXPECT_EQ(path, std::nullopt);  // the model folder is now a link
    EXPECT_EQ(listing(elsewhere), QStringList{elsewhere + "/chunks folder"});
    // Chunks 1 and 2 are here as well, although they were fetched after the swap: all three follow
    // the opened folder to its new name, not the path.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(moved + "/chunks/" + model_.names[i]), model_.chunks[size_t(i)]);
    EXPECT_FALSE(QFileInfo::exists(moved + "/chunks/" + model_.names[0] + ".part"));
    // The downloads succeed, so the refusal comes from the next step, where the model folder is
    // reached by its path again and the link is noticed.
    EXPECT_TRUE(console_.lines().contains(
        refusalLine("Error during reassembly: ", "that is a symbolic link", cacheDir())))
        << console_.text().toStdString();
}

// A link waits at the temporary name before the store starts. Writing through it would overwrite
// the victim file, so the store has to put a file of its own there.
TEST_F(CacheSafety, TheModelIsWrittenUnderATemporaryNameInTheOpenedFolder)
{
    // With the full set in the package no chunk folder is needed in the cache, which is why the
    // final listing has a single entry.
    shipChunks({0, 1, 2});
    const QString victim = tmpPath("victim.txt");
    writeFile(victim, "victim");
    makeDirs(cacheDir());
    ASSERT_EQ(::symlink(native(victim).constData(), native(modelFile() + ".part").constData()), 0);
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_EQ(readFile(modelFile()), model_.whole);
    // Reading the model would also work through a link, so the content check above cannot tell a
    // real file from a link moved to the final name.
    EXPECT_FALSE(QFileInfo(modelFile()).isSymLink());
    EXPECT_EQ(listing(cacheDir()), QStringList{modelFile() + QStringLiteral(" %1").arg(model_.whole.size())});
}

// Pins the defaults, which are in milliseconds: 120000 / 1000 = 120 seconds. The store's default
// configuration must carry the same read timeout.
TEST_F(CacheSafety, SlowServersAreWaitedForTwoMinutesPerRead)
{
    EXPECT_EQ(HttpSettings{}.connectTimeoutMs, 120000);
    EXPECT_EQ(HttpSettings{}.readTimeoutMs, 120000);
    EXPECT_EQ(defaultStoreConfig().http.readTimeoutMs, 120000);
}

// Chunk 1 is the broken one, so each case can show both sides: chunk 0 before it is kept, and
// chunk 2 after it is not requested.
TEST_F(CacheSafety, BrokenTransfersFailCleanly)
{
    struct BrokenTransfer {
        const char* what;
        QByteArray body;
        Route::Length length;
        qsizetype stallAfter;  // bytes of the body sent before the server goes quiet
        QString line;
    };
    const QByteArray chunk = model_.chunks[1];
    // LongerThanBody announces 1000 bytes more than the body has, so half a chunk of 700 bytes
    // would be reported as cut off after 700 of 1700. With a stallAfter of -1 the server does not
    // go quiet but closes, which gives the cut-off message instead of the timeout.
    const std::vector<BrokenTransfer> cases = {
        {"stalls mid-body", chunk, Route::Length::Correct, chunk.size() / 2,
         "Failed to download model chunks: Read timed out: no data for 400 ms"},
        {"announces more and goes quiet", chunk, Route::Length::LongerThanBody, chunk.size(),
         "Failed to download model chunks: Read timed out: no data for 400 ms"},
        {"announces more and closes", chunk.left(chunk.size() / 2), Route::Length::LongerThanBody, -1,
         QStringLiteral("Failed to download model chunks: The download of stratamodel.enc.001 was cut off after "
                        "%1 of %2 bytes")
             .arg(chunk.size() / 2)
             .arg(chunk.size() / 2 + 1000)},
    };
    HttpSettings http = fastHttp();
    // The number is repeated in the expected lines above, so both have to be changed together.
    http.readTimeoutMs = 400;
    for (const BrokenTransfer& c : cases) {
        SCOPED_TRACE(c.what);
        // Chunk 0 from the previous case would otherwise still be cached, and its check below
        // would say nothing about this run.
        QDir(cacheRoot()).removeRecursively();
        console_.clear();
        Route r;
        r.body = c.body;
        r.length = c.length;
        r.stallAfter = c.stallAfter;
        server_.setRoute(chunkPath(1), r);
        const int before = server_.requestCount(chunkPath(2));

        const auto store = manager(http);
        std::optional<QString> path = QStringLiteral("not returned");
        EXPECT_NO_THROW(path = store->get_model_file_path());
        EXPECT_EQ(path, std::nullopt);
        // The line may follow a progress line, which has no line end.
        EXPECT_TRUE(console_.text().contains(c.line + u'\n')) << console_.text().toStdString();
        EXPECT_EQ(readFile(cacheChunk(0)), model_.chunks[0]);  // verified chunks stay
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(1)));
        EXPECT_FALSE(QFileInfo::exists(cacheChunk(1) + ".part"));
        EXPECT_EQ(server_.requestCount(chunkPath(2)), before);
        EXPECT_FALSE(QFileInfo::exists(modelFile()));
    }
}
