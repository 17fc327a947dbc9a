// Fetching the chunk files listed in the metadata into the cache chunk folder.

#include "utils/weightstore/weightstore.h"

#include "utils/weightstore/http_download.h"
#include "utils/weightstore/store_layout.h"

#include <exception>

namespace weightstore {

// Returns true only when each listed chunk is in the cache with the MD5 from the metadata. The URL
// and the chunk names are checked before the cache folder is opened.
bool ModelFileManager::_download_chunks()
{
    const QString baseUrl = _resolve_model_download_url(package_root);
    if (baseUrl.isEmpty()) {
        print(QStringLiteral("Model chunks are not bundled and no download URL is configured."));
        return false;
    }
    const std::optional<QJsonObject> metadata = _load_metadata();
    if (!metadata) {
        print(QStringLiteral("Error: metadata file not found; cannot download model chunks."));
        return false;
    }
    const QJsonArray chunks = chunkList(*metadata);
    if (!validChunkNames(*metadata))
        return false;
    if (const auto problem = downloadUrlProblem(baseUrl)) {
        print(QStringLiteral("Error: ") + *problem);
        return false;
    }

    try {
        // Every chunk is fetched into this one opened folder.
        const std::optional<CacheFolder> folder = openCache(true, true);
        for (const QJsonValue& record : chunks) {
            const QString name = chunkFilename(record);
            // A cached file with another MD5 counts as missing; the new copy replaces it.
            if (folder->hasRegularFile(name) && folder->md5(name) == chunkMd5(record)) {
                print(QStringLiteral("  already cached: ") + name);
                continue;
            }
            // When budget_ is set, its one deadline covers all chunks together and is not renewed
            // for each.
            _download_file(chunkUrl(baseUrl, name), *folder, name, name, config_.http, console(),
                           budget_ ? *budget_ : DownloadBudget());
            // Hashes the file as stored under its final name. If the second of three chunks is
            // wrong, it is removed, the first stays for the next call to reuse, and the third is
            // not tried.
            if (folder->md5(name) != chunkMd5(record)) {
                print(QStringLiteral("Error: MD5 mismatch for ") + name);
                folder->remove(name);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        print(QStringLiteral("Failed to download model chunks: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace weightstore
