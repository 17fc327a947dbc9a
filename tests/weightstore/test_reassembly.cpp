// Reassembly from the package or the cache, verification, the retry, and the
// safety rules of the cache folder.

#include "store_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/stat.h>
#include <unistd.h>

using namespace weightstore;

namespace {

// The index is zero-padded to three digits, so integrityLine(1) ends in stratamodel.enc.001.
QString integrityLine(int i)
{
    return QStringLiteral("Error: Chunk integrity check failed for stratamodel.enc.%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Names, sizes, times and modes of everything under a folder.
QStringList snapshot(const QString& folder)
{
    // Each entry joins path, size, modification time in milliseconds and permissions, so a file
    // added, removed, rewritten or given another mode changes the list. Hidden is in the filter so
    // that dot files count too. The folder itself gets no entry, only what lies below it.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(info.filePath())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(int(info.permissions()));
    }
    // QDirIterator promises no order, so two snapshots can only be compared once sorted.
    entries.sort();
    return entries;
}

// lstat describes a link itself and not its target. The mask keeps the permission, setuid, setgid
// and sticky bits and drops the file type. A path that cannot be read gives -1, which equals no
// real mode and also fails a test such as `mode & 077` being 0.
int mode(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

class Reassembly : public StoreTest {};

TEST_F(Reassembly, ShippedChunksAreUsedWithoutAnyRequest)
{
    serveModel();
    shipChunks({0, 1, 2});
    // The cache has a file for every chunk name, but the first one is corrupt. Had the store taken
    // this set, an integrity error would be on the console or a request at the server, so the
    // silence checked below shows that the package came first.
    writeFile(cacheChunk(0), "a corrupt cache set that must not be taken");
    cacheChunks({1, 2});
    const auto store = manager();
    EXPECT_TRUE(store->has_bundled_chunks());
    EXPECT_EQ(store->_local_chunks_dir(), store->package_chunks_dir);
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(readFile(modelFile()), model_.whole);
    EXPECT_EQ(totalRequests(), 0);
    EXPECT_EQ(console_.text(), "");
}

TEST_F(Reassembly, IncompletePackageSetFallsBackToTheCache)
{
    serveModel();
    // One chunk of three does not make a package set. The folder is chosen as a whole, so all
    // three chunks then come from the cache, including the one the package also holds.
    shipChunks({0});
    cacheChunks({0, 1, 2});
    const auto store = manager();
    EXPECT_FALSE(store->has_bundled_chunks());
    EXPECT_EQ(store->_local_chunks_dir(), store->chunks_dir);
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(totalRequests(), 0);
}

TEST_F(Reassembly, WithoutDownloadsAndNothingLocalItFailsSilently)
{
    // The server could deliver the model, so the request count of 0 shows that neither
    // ensure_model_ready() without arguments nor get_model_file_path(false) turns to it.
    serveModel();
    const auto store = manager();
    EXPECT_FALSE(store->ensure_model_ready());
    EXPECT_EQ(store->get_model_file_path(false), std::nullopt);
    EXPECT_EQ(console_.text(), "");
    EXPECT_EQ(totalRequests(), 0);
}

TEST_F(Reassembly, ValidModelFileIsKeptWithoutAWord)
{
    writeFile(modelFile(), model_.whole);
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(console_.text(), "");
    // A model file that passes verification is returned before any chunk folder is created.
    EXPECT_FALSE(QFileInfo::exists(store->chunks_dir));
}

TEST_F(Reassembly, ModelFileOneByteShortIsRebuiltWithoutADigest)
{
    shipChunks({0, 1, 2});
    // The size is compared before the digest. The exact list of two lines below holds no MD5
    // warning, so a file of the wrong length is rejected without reaching the digest comparison.
    writeFile(modelFile(), model_.whole.chopped(1));
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(console_.lines(),
              (QStringList{QStringLiteral("Warning: File size mismatch. Expected %1, got %2")
                               .arg(model_.whole.size())
                               .arg(model_.whole.size() - 1),
                           "Existing model file failed verification, rebuilding..."}));
    EXPECT_EQ(readFile(modelFile()), model_.whole);
}

TEST_F(Reassembly, ModelFileWithTheWrongDigestIsRebuilt)
{
    shipChunks({0, 1, 2});
    QByteArray wrong = model_.whole;
    // Flipping one bit leaves the length as it was, so the size check passes and only the digest
    // can reject the file.
    wrong[0] = char(wrong[0] ^ 1);
    writeFile(modelFile(), wrong);
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    // value(0) gives an empty string when nothing was printed, so the test then fails here and
    // does not index past the end of the list.
    EXPECT_EQ(console_.lines().value(0), QStringLiteral("Warning: MD5 mismatch. Expected %1, got %2")
                                             .arg(md5Hex(model_.whole), md5Hex(wrong)));
    EXPECT_EQ(readFile(modelFile()), model_.whole);
}

TEST_F(Reassembly, CorruptPackageChunkFailsWithoutRetry)
{
    serveModel();
    shipChunks({0, 2});
    // The set counts as complete because every chunk name exists; the content is only checked
    // during reassembly. A bad package chunk then ends the call, without a turn to the server that
    // could supply it, and leaves neither a model file nor a .part file.
    writeFile(packageChunk(1), "corrupt");
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), std::nullopt);
    EXPECT_EQ(console_.lines(), QStringList{integrityLine(1)});
    EXPECT_EQ(totalRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(modelFile()));
    EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
}

TEST_F(Reassembly, CorruptCacheChunkIsDownloadedAgainOnce)
{
    serveModel();
    cacheChunks({0, 2});
    writeFile(cacheChunk(1), "corrupt");
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), store->model_file);
    EXPECT_EQ(console_.lines().value(0), integrityLine(1));
    // The retry fetches the whole set: chunks 0 and 2 were intact in the cache and are still
    // requested once each.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server_.requestCount(chunkPath(i)), 1);
    EXPECT_EQ(readFile(modelFile()), model_.whole);
}

TEST_F(Reassembly, SecondFailureAfterTheRetryGivesUp)
{
    serveModel();
    QJsonObject metadata = model_.metadata();
    // Only the digest of the whole file is wrong, while the chunks still match their own entries.
    // Reassembly from the cache therefore fails at the last check, the chunks are downloaded, and
    // the second attempt fails in the same way. That is why both messages are expected twice but
    // each chunk is requested once.
    metadata["original_md5"] = md5Hex("something else");
    writeMetadata(metadata);
    cacheChunks({0, 1, 2});
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), std::nullopt);

    const QString mismatch = QStringLiteral("Warning: MD5 mismatch. Expected %1, got %2")
                                 .arg(md5Hex("something else"), md5Hex(model_.whole));
    EXPECT_EQ(console_.lines().count(mismatch), 2);
    EXPECT_EQ(console_.lines().count("Error: Reassembled file verification failed"), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server_.requestCount(chunkPath(i)), 1);
        EXPECT_EQ(readFile(cacheChunk(i)), model_.chunks[size_t(i)]);  // fresh chunks stay
    }
    EXPECT_FALSE(QFileInfo::exists(modelFile()));
    EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
}

TEST_F(Reassembly, MissingChunkDuringReassemblyIsNamed)
{
    const auto store = manager();
    cacheChunks({0});
    // Calling _reassemble_from directly skips the choice of a complete folder, which would pass
    // over this one. Chunks 1 and 2 are both absent, but only chunk 1 is reported, because the
    // work stops at the first missing one.
    EXPECT_FALSE(store->_reassemble_from(store->chunks_dir, model_.metadata()));
    EXPECT_EQ(console_.lines(), QStringList{"Error: Chunk not found: " + cacheChunk(1)});
    EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
}

TEST_F(Reassembly, EmptyChunkListMustMatchSizeAndDigest)
{
    // No chunks make an empty file, which is accepted because its size is 0 and its digest is that
    // of no data.
    writeMetadata(QJsonObject{{"original_size", 0}, {"original_md5", md5Hex({})}, {"chunks", QJsonArray()}});
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(false), store->model_file);
    EXPECT_EQ(QFileInfo(modelFile()).size(), 0);

    QFile::remove(modelFile());
    // The size is now the text "0" and not the number 0. The two are not equal although they print
    // alike, hence the warning "Expected 0, got 0". The same store notices the change, so the
    // metadata is read again for the later call.
    writeMetadata(QJsonObject{{"original_size", "0"}, {"original_md5", md5Hex({})}, {"chunks", QJsonArray()}});
    EXPECT_EQ(store->get_model_file_path(false), std::nullopt);
    EXPECT_TRUE(console_.text().contains("Warning: File size mismatch. Expected 0, got 0"));
}

TEST_F(Reassembly, ForceRebuildsAndKeepsTheOldFileWhenTheRebuildFails)
{
    writeFile(modelFile(), model_.whole);
    shipChunks({0, 2});
    writeFile(packageChunk(1), "corrupt");
    const auto store = manager();
    // The model file on disk is valid, so the integrity error can only appear because the forced
    // call rebuilds it anyway. The old file has to survive a failed rebuild, which means it may be
    // replaced only after the new one is verified.
    EXPECT_FALSE(store->reassemble_model_file(true, false));
    EXPECT_EQ(console_.lines(), QStringList{integrityLine(1)});
    EXPECT_EQ(readFile(modelFile()), model_.whole);

    // This overwrites the corrupt chunk with the good one, so the same forced call now succeeds.
    // The console is cleared first so that the earlier error does not count.
    shipChunks({1});
    console_.clear();
    EXPECT_TRUE(store->reassemble_model_file(true, false));
    EXPECT_EQ(console_.text(), "");
}

TEST_F(Reassembly, MissingMetadataIsReported)
{
    QFile::remove(packageRoot() + "/model/chunks/stratamodel.meta.json");
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), std::nullopt);
    // The metadata names the chunks and their digests, so without it the call ends with this one
    // line, even though downloads are allowed.
    EXPECT_EQ(console_.lines(), QStringList{"Error: Metadata file not found: " + store->metadata_file});
    EXPECT_FALSE(store->has_bundled_chunks());
}

TEST_F(Reassembly, MetadataWithoutSizeOrDigestReachesTheCallerWhenAModelExists)
{
    QJsonObject metadata = model_.metadata();
    metadata.remove("original_size");
    writeMetadata(metadata);
    writeFile(modelFile(), model_.whole);
    // With a model file present, the missing size is met while verifying that file, and the error
    // goes through to the caller. Without one, as below, it is met during reassembly, which
    // catches it, prints it and returns nothing.
    EXPECT_THROW(manager()->get_model_file_path(false), qorvex::HostError);

    QFile::remove(modelFile());
    shipChunks({0, 1, 2});
    EXPECT_EQ(manager()->get_model_file_path(false), std::nullopt);
    EXPECT_TRUE(console_.text().contains("Error during reassembly: ")) << console_.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
}

TEST_F(Reassembly, ReadOnlyPackageIsNeverWritten)
{
    serveModel();
    const QByteArray manifest = readFile(packageRoot() + "/extension.json");
    struct PackageCase {
        const char* name;
        std::vector<int> chunks;
        bool corruptSecond;
        bool succeeds;
    };
    // "incomplete" succeeds because the missing chunk makes the store download the set into the
    // cache. "corrupt" has a file for every name, so the package is chosen and its bad chunk is
    // final.
    const std::vector<PackageCase> cases = {
        {"complete", {0, 1, 2}, false, true},
        {"incomplete", {0, 2}, false, true},
        {"corrupt", {0, 2}, true, false},
    };
    for (const PackageCase& c : cases) {
        const QString package = tmpPath(QStringLiteral("packages/") + c.name);
        writeFile(package + "/extension.json", manifest);
        writeFile(package + "/model/chunks/stratamodel.meta.json", QJsonDocument(model_.metadata()).toJson());
        for (const int i : c.chunks)
            writeFile(package + "/model/chunks/" + model_.names[i], model_.chunks[size_t(i)]);
        if (c.corruptSecond)
            writeFile(package + "/model/chunks/" + model_.names[1], "corrupt");
        // The paths are gathered before any mode changes, and the list is used again at the end to
        // restore them. Folders keep their execute bit, since without it nothing inside could be
        // opened.
        QStringList paths{package};
        QDirIterator it(package, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        for (const QString& path : paths)
            ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0555 : 0444);
        // Taken after the chmod, so that the modes set by the test are part of the expected state.
        // The comparison also catches writes when the tests run as root, whom the modes do not
        // stop.
        const QStringList before = snapshot(package);

        ModelStoreConfig cfg = config();
        cfg.packageRoot = package;
        // Each case has its own cache, or a model built by one case would satisfy the next.
        cfg.cacheRoot = tmpPath(QStringLiteral("caches/") + c.name);
        ModelFileManager store(cfg);
        EXPECT_EQ(store.get_model_file_path().has_value(), c.succeeds) << c.name;
        EXPECT_EQ(store.get_model_file_path(false).has_value(), c.succeeds) << c.name;
        EXPECT_EQ(snapshot(package), before) << c.name;
        // Write permission has to return, or the files in these folders could not be deleted
        // afterwards by an ordinary user.
        for (const QString& path : paths)
            ::chmod(QFile::encodeName(path).constData(), 0755);
    }
}

TEST_F(Reassembly, CacheFoldersAreUserOnly)
{
    serveModel();
    // With mask 022 a plainly created folder would get mode 0755, so the 0700 expected below must
    // be the store's own doing. The mask belongs to the whole process and is restored before the
    // first ASSERT, which would otherwise leave the function with it still changed.
    const mode_t previousMask = ::umask(022);
    const auto store = manager();
    const std::optional<QString> path = store->get_model_file_path();
    ::umask(previousMask);
    ASSERT_EQ(path, store->model_file);
    for (const QString& folder : {cacheRoot(), store->cache_dir, store->chunks_dir})
        EXPECT_EQ(mode(folder), 0700) << folder.toStdString();
    EXPECT_EQ(mode(store->model_file) & 077, 0);
}

TEST_F(Reassembly, SymlinkedCacheFilesAreNeverFollowed)
{
    serveModel();
    const QString victim = tmpPath("victim.txt");
    writeFile(victim, "victim");
    makeDirs(cacheDir() + "/chunks");
    cacheChunks({2});
    const QString goodCopy = tmpPath("good-chunk");
    writeFile(goodCopy, model_.chunks[1]);
    // Chunk 0 links to wrong content and chunk 1 to correct content, so a link is shown to be
    // rejected for being a link and not for what it points to. The links at the .part names and at
    // the model file cover writing: opening one of them plainly for writing would overwrite the
    // victim.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(cacheChunk(0)).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(goodCopy).constData(), QFile::encodeName(cacheChunk(1)).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(cacheChunk(0) + ".part").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(modelFile()).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(modelFile() + ".part").constData()), 0);

    const auto store = manager();
    EXPECT_FALSE(store->is_model_ready());
    EXPECT_EQ(store->_local_chunks_dir(), std::nullopt);  // links do not count as cached chunks
    EXPECT_EQ(store->get_model_file_path(), store->model_file);

    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_EQ(readFile(goodCopy), model_.chunks[1]);
    EXPECT_FALSE(QFileInfo(modelFile()).isSymLink());
    EXPECT_EQ(readFile(modelFile()), model_.whole);
    // Both linked chunks are fetched once and replaced by real files, while chunk 2, a regular
    // file with good content, is kept without a request.
    EXPECT_EQ(server_.requestCount(chunkPath(0)), 1);
    EXPECT_EQ(server_.requestCount(chunkPath(1)), 1);
    EXPECT_EQ(server_.requestCount(chunkPath(2)), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(QFileInfo(cacheChunk(i)).isSymLink());
}

TEST_F(Reassembly, SymlinkedCacheFolderIsRefused)
{
    serveModel();
    const QString elsewhere = tmpPath("elsewhere");
    QDir().mkpath(elsewhere);
    makeDirs(cacheDir());
    // Here the chunk folder itself is the link. The empty target and the request count of 0 show
    // that the refusal comes before anything is fetched or written.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(cacheDir() + "/chunks").constData()), 0);
    const auto store = manager();
    EXPECT_EQ(store->get_model_file_path(), std::nullopt);
    EXPECT_TRUE(console_.text().contains("Failed to download model chunks: Refusing to use a folder that is a symbolic link"))
        << console_.text().toStdString();
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_EQ(totalRequests(), 0);
}

TEST_F(Reassembly, RelativeCacheFolderIsRelativeToTheWorkingFolder)
{
    shipChunks({0, 1, 2});
    const QString work = tmpPath("work");
    QDir().mkpath(work);
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process. The checks in the block below are EXPECT
    // and not ASSERT, so a failed one still reaches the line that changes back.
    ASSERT_TRUE(QDir::setCurrent(work));
    {
        ScopedEnv env(MODEL_CACHE_DIR_ENV, QByteArray("rel/cache/"));
        ModelStoreConfig cfg = config();
        // _user_model_cache_dir reads the environment, so it must be called while env is alive.
        // The result loses its trailing slash but stays relative, and the store's paths resolve
        // against the working folder at the time of use.
        cfg.cacheRoot = _user_model_cache_dir();
        ModelFileManager store(cfg);
        EXPECT_EQ(store.get_model_file_path(), "rel/cache/stratamodel/stratamodel.enc");
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(readFile(work + "/rel/cache/stratamodel/stratamodel.enc"), model_.whole);
}
