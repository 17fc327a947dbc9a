// Finding a complete chunk set, concatenating it into the model file,
// verifying the result and the one retry with freshly downloaded chunks.

#include "utils/weightstore/weightstore.h"

#include "utils/weightstore/private_files.h"
#include "utils/weightstore/store_layout.h"

#include "qorvex/core/errors.h"

#include <QCryptographicHash>

#include <exception>

namespace weightstore {

namespace {

// Block size of the streamed concatenation.
constexpr qint64 COPY_BLOCK = 1024 * 1024;

// A package folder holding every chunk; package files are part of the
// installation and may be links.
bool packageHoldsAll(const QString& folder, const QStringList& names)
{
    if (!isDirectory(folder))
        return false;
    // With no names the loop finds nothing missing, so any existing folder counts as complete.
    for (const QString& name : names) {
        if (!isRegularFile(joinPath(folder, name)))
            return false;
    }
    return true;
}

// A cache folder holding every chunk as a file of its own (links do not count).
bool cacheHoldsAll(const CacheFolder& folder, const QStringList& names)
{
    for (const QString& name : names) {
        if (!folder.hasRegularFile(name))
            return false;
    }
    return true;
}

// Tells an absent key from a null one: absent raises, while null is returned and then fails the
// caller's comparison.
QJsonValue requiredKey(const QJsonObject& metadata, const char* key)
{
    const QJsonValue value = metadata.value(QLatin1String(key));
    if (value.isUndefined())
        throw qorvex::HostError(QStringLiteral("Model metadata has no '%1'").arg(QLatin1String(key)));
    return value;
}

bool sizeMatches(const QJsonValue& expected, qint64 actual)
{
    // toInteger yields -1 for a number that is not whole, so an expected 12.5 matches no real
    // size. A size written as text is refused by the isDouble test.
    return expected.isDouble() && expected.toInteger(-1) == actual;
}

}  // namespace

// Names that break the naming rules are printed and give nullopt, but a malformed chunk list or
// record raises HostError from chunkFilenames.
std::optional<QStringList> ModelFileManager::validChunkNames(const QJsonObject& metadata) const
{
    const QStringList names = chunkFilenames(metadata);
    if (const auto problem = chunkNameProblem(names)) {
        print(*problem);
        return std::nullopt;
    }
    return names;
}

bool ModelFileManager::has_bundled_chunks() const
{
    const std::optional<QJsonObject> metadata = _load_metadata();
    if (!metadata || !isDirectory(package_chunks_dir))
        return false;
    const std::optional<QStringList> names = validChunkNames(*metadata);
    return names && packageHoldsAll(package_chunks_dir, *names);
}

std::optional<QString> ModelFileManager::_local_chunks_dir() const
{
    const std::optional<QJsonObject> metadata = _load_metadata();
    if (!metadata)
        return std::nullopt;
    const std::optional<QStringList> names = validChunkNames(*metadata);
    if (!names)
        return std::nullopt;
    // Package chunks win over cached ones, so a complete installation needs neither the cached set
    // nor a download.
    if (packageHoldsAll(package_chunks_dir, *names))
        return package_chunks_dir;
    const std::optional<CacheFolder> cached = lookupCache(true);
    // Callers compare the returned path with chunks_dir to learn whether the chunks are in the
    // cache, so exactly that member must be returned.
    if (cached && cacheHoldsAll(*cached, *names))
        return chunks_dir;
    return std::nullopt;
}

bool ModelFileManager::verifyFile(const CacheFolder& folder, const QString& name,
                                  const QJsonObject& metadata) const
{
    // An absent file is an ordinary case and gets no message, unlike the mismatches below.
    if (!folder.hasEntry(name))
        return false;
    if (!folder.hasRegularFile(name)) {
        print(QStringLiteral("Warning: Not a regular file (symbolic links are refused): ") +
              folder.filePath(name));
        return false;
    }
    const QJsonValue expectedSize = requiredKey(metadata, "original_size");
    // The size is compared first because it is cheap; the digest has to read the whole file.
    const qint64 actualSize = folder.fileSize(name);
    if (!sizeMatches(expectedSize, actualSize)) {
        print(QStringLiteral("Warning: File size mismatch. Expected %1, got %2")
                  .arg(pyStr(expectedSize))
                  .arg(actualSize));
        return false;
    }
    const QString actualMd5 = folder.md5(name);
    const QJsonValue expectedMd5 = requiredKey(metadata, "original_md5");
    if (!expectedMd5.isString() || expectedMd5.toString() != actualMd5) {
        print(QStringLiteral("Warning: MD5 mismatch. Expected %1, got %2")
                  .arg(pyStr(expectedMd5), actualMd5));
        return false;
    }
    return true;
}

bool ModelFileManager::_verify_reassembled_file(const QJsonObject& metadata) const
{
    const std::optional<CacheFolder> cache = lookupCache(false);
    return cache && verifyFile(*cache, modelFileName(), metadata);
}

bool ModelFileManager::_reassemble_from(const QString& folder, const QJsonObject& metadata)
{
    // A refused cache folder is reported like the failures below; only a
    // folder that cannot be made at all reaches the caller.
    std::optional<CacheFolder> cache;
    // CacheFolderRefused alone is caught here. Other errors from creating the folder leave this
    // method.
    try {
        cache = openCache(false, true);
    } catch (const CacheFolderRefused& e) {
        print(QStringLiteral("Error during reassembly: ") + e.message());
        return false;
    }
    // The model is assembled under a temporary name in the opened folder and
    // takes its own name only once verified, so a failed rebuild never
    // leaves a partial file.
    const QString temp = modelFileName() + QStringLiteral(".part");
    // Decides how the chunks are read below: through the opened cache folder, or by path with
    // links followed.
    const bool fromCache = folder == chunks_dir;
    try {
        // The names are checked again because they are about to be joined to paths. This comes
        // before the temporary file is made, so returning here leaves nothing to remove.
        if (!validChunkNames(metadata))
            return false;
        // Cached chunks are read from their opened folder, package chunks by path.
        const std::optional<CacheFolder> cachedChunks =
            fromCache ? openCache(true, false) : std::optional<CacheFolder>();
        FreshFile out(*cache, temp);
        // The order of the metadata list is the order of the bytes: chunks of 3 and 2 bytes fill
        // offsets 0 to 2 and 3 to 4 of the model.
        for (const QJsonValue& record : chunkList(metadata)) {
            const QString name = chunkFilename(record);
            const QString chunkPath = joinPath(folder, name);
            const bool present = fromCache ? cachedChunks && cachedChunks->hasEntry(name)
                                           : pathExists(chunkPath);
            if (!present) {
                print(QStringLiteral("Error: Chunk not found: ") + chunkPath);
                out.close();
                cache->remove(temp);
                return false;
            }
            QCryptographicHash md5(QCryptographicHash::Md5);
            // Feeds each block to the digest and the output together, so a chunk is read just
            // once. A bad chunk is thus noticed only after its bytes were written, which is why
            // the whole temporary file is dropped.
            const auto append = [&](const char* data, qint64 size) {
                md5.addData(QByteArrayView(data, size));
                out.write(data, size);
            };
            if (fromCache)
                cachedChunks->readBlocks(name, COPY_BLOCK, append);
            else
                readBlocks(chunkPath, COPY_BLOCK, append);
            // chunkMd5 gives nullopt for a digest that is not text, and an empty optional never
            // equals a string, so such a record fails here. The comparison is case-sensitive and
            // toHex writes lower case.
            if (QString::fromLatin1(md5.result().toHex()) != chunkMd5(record)) {
                print(QStringLiteral("Error: Chunk integrity check failed for ") + name);
                out.close();
                cache->remove(temp);
                return false;
            }
        }
        // The output is closed before it is read back for the check and renamed.
        out.close();
        // The chunk digests cannot show a wrong order or a record missing from the list; the size
        // and digest of the whole file can.
        if (verifyFile(*cache, temp, metadata)) {
            cache->rename(temp, modelFileName());
            return true;
        }
        print(QStringLiteral("Error: Reassembled file verification failed"));
        cache->remove(temp);
        return false;
    } catch (const std::exception& e) {
        // Unwinding has already destroyed the output object when this handler runs, so the
        // temporary file is removed after its writer is gone.
        print(QStringLiteral("Error during reassembly: ") + QString::fromUtf8(e.what()));
        cache->remove(temp);
        return false;
    }
}

bool ModelFileManager::reassemble_model_file(bool force, bool allow_download)
{
    const std::optional<QJsonObject> metadata = _load_metadata();
    if (!metadata) {
        print(QStringLiteral("Error: Metadata file not found: ") + metadata_file);
        return false;
    }
    // With force the existing file is not looked at and stays in place until a verified rebuild is
    // renamed onto its name.
    if (!force) {
        // A cache folder that cannot be looked at holds no model file; the
        // steps below report why when they need the folder.
        const std::optional<CacheFolder> cache = lookupCache(false);
        if (cache && cache->hasEntry(modelFileName())) {
            if (verifyFile(*cache, modelFileName(), *metadata))
                return true;
            print(QStringLiteral("Existing model file failed verification, rebuilding..."));
            // Removed before the rebuild, so that is_model_ready does not go on finding a bad file
            // if the rebuild fails.
            cache->remove(modelFileName());
        }
    }
    if (!validChunkNames(*metadata))
        return false;

    // The second round serves damaged cached chunks: round 1 fails on them and deletes their
    // folder, round 2 finds no local set, downloads one and assembles it.
    const int attempts = allow_download ? 2 : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::optional<QString> folder = _local_chunks_dir();
        if (!folder) {
            if (!allow_download || !_download_chunks())
                return false;
            folder = chunks_dir;
        }
        if (_reassemble_from(*folder, *metadata))
            return true;
        // Just the first failure on cached chunks earns a retry. Bad package chunks do not,
        // because _local_chunks_dir would choose the same folder again.
        if (!(allow_download && *folder == chunks_dir && attempt == 1))
            return false;
        if (const std::optional<CacheFolder> cache = lookupCache(false))
            cache->removeTreeQuietly(chunkFolderName());
    }
    return false;
}

}  // namespace weightstore
