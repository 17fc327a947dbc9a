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

bool holdsAll(const QString& folder, const QStringList& names, bool followLinks)
{
    if (!isDirectory(folder, followLinks))
        return false;
    for (const QString& name : names) {
        if (!isRegularFile(joinPath(folder, name), followLinks))
            return false;
    }
    return true;
}

QJsonValue requiredKey(const QJsonObject& metadata, const char* key)
{
    const QJsonValue value = metadata.value(QLatin1String(key));
    if (value.isUndefined())
        throw qorvex::HostError(QStringLiteral("Model metadata has no '%1'").arg(QLatin1String(key)));
    return value;
}

bool sizeMatches(const QJsonValue& expected, qint64 actual)
{
    return expected.isDouble() && expected.toInteger(-1) == actual;
}

}  // namespace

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
    if (!metadata || !isDirectory(package_chunks_dir, true))
        return false;
    const std::optional<QStringList> names = validChunkNames(*metadata);
    return names && holdsAll(package_chunks_dir, *names, true);
}

std::optional<QString> ModelFileManager::_local_chunks_dir() const
{
    const std::optional<QJsonObject> metadata = _load_metadata();
    if (!metadata)
        return std::nullopt;
    const std::optional<QStringList> names = validChunkNames(*metadata);
    if (!names)
        return std::nullopt;
    // Package files are part of the installation; cache files are never
    // taken through a symbolic link.
    if (holdsAll(package_chunks_dir, *names, true))
        return package_chunks_dir;
    if (holdsAll(chunks_dir, *names, false))
        return chunks_dir;
    return std::nullopt;
}

bool ModelFileManager::verifyFile(const QString& path, const QJsonObject& metadata) const
{
    if (!entryExists(path))
        return false;
    if (!isRegularFile(path, false)) {
        print(QStringLiteral("Warning: Not a regular file (symbolic links are refused): ") + path);
        return false;
    }
    const QJsonValue expectedSize = requiredKey(metadata, "original_size");
    const qint64 actualSize = fileSize(path);
    if (!sizeMatches(expectedSize, actualSize)) {
        print(QStringLiteral("Warning: File size mismatch. Expected %1, got %2")
                  .arg(pyStr(expectedSize))
                  .arg(actualSize));
        return false;
    }
    const QString actualMd5 = _calculate_md5(path);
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
    return verifyFile(model_file, metadata);
}

bool ModelFileManager::_reassemble_from(const QString& folder, const QJsonObject& metadata)
{
    makePrivateDirs(cache_dir);
    // The model is assembled under a temporary name and takes its own name
    // only once verified, so a failed rebuild never leaves a partial file.
    const QString temp = model_file + QStringLiteral(".part");
    const bool followLinks = folder != chunks_dir;
    try {
        if (!validChunkNames(metadata))
            return false;
        FreshFile out(temp);
        for (const QJsonValue& record : chunkList(metadata)) {
            const QString name = chunkFilename(record);
            const QString chunkPath = joinPath(folder, name);
            if (!pathExists(chunkPath, followLinks)) {
                print(QStringLiteral("Error: Chunk not found: ") + chunkPath);
                out.close();
                removeFile(temp);
                return false;
            }
            QCryptographicHash md5(QCryptographicHash::Md5);
            readBlocks(chunkPath, followLinks, COPY_BLOCK, [&](const char* data, qint64 size) {
                md5.addData(QByteArrayView(data, size));
                out.write(data, size);
            });
            if (QString::fromLatin1(md5.result().toHex()) != chunkMd5(record)) {
                print(QStringLiteral("Error: Chunk integrity check failed for ") + name);
                out.close();
                removeFile(temp);
                return false;
            }
        }
        out.close();
        if (verifyFile(temp, metadata)) {
            renameOver(temp, model_file);
            return true;
        }
        print(QStringLiteral("Error: Reassembled file verification failed"));
        removeFile(temp);
        return false;
    } catch (const std::exception& e) {
        print(QStringLiteral("Error during reassembly: ") + QString::fromUtf8(e.what()));
        removeFile(temp);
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
    if (!force && entryExists(model_file)) {
        if (_verify_reassembled_file(*metadata))
            return true;
        print(QStringLiteral("Existing model file failed verification, rebuilding..."));
        removeFile(model_file);
    }
    if (!validChunkNames(*metadata))
        return false;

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
        if (!(allow_download && *folder == chunks_dir && attempt == 1))
            return false;
        removeTreeQuietly(chunks_dir);
    }
    return false;
}

}  // namespace weightstore
