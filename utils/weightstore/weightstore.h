#pragma once
// The model weight store: makes the AI model file "stratamodel.enc" available
// in a per-user cache. The file ships as ordered chunk files described by
// model/chunks/stratamodel.meta.json; the chunks lie in the package or are
// downloaded on first use into the cache. Every chunk is checked by its MD5
// digest, the chunks are concatenated in metadata order and the result is
// verified by size and digest before it is used; a failed rebuild from the
// cache wipes the cached chunks and downloads them once more.
//
// The cache folders are opened without following links and must belong to
// the user and be closed to group and others (cache_folder.h); a refused
// folder is reported on the console like any other failure, before anything
// is fetched or written.
//
// Everything runs synchronously on the caller's thread (a window runs the
// first download on a worker thread). Problems are reported as console lines
// (some beginning "Error: " or "Warning: ") and as a false or empty result;
// fetch_model_file also hands back the last of those lines. Malformed
// metadata or a manifest that is not a JSON object raise qorvex::HostError to
// the caller.

#include "utils/weightstore/cache_folder.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>

namespace weightstore {

// Model id: prefix of every chunk file name (followed by ".") and name of the
// per-user cache sub-folder.
inline constexpr char MODEL_NAME[] = "stratamodel";
// Built-in base URL of the chunk downloads (a build setting); the environment
// variable MODEL_URL_ENV and the manifest key "model_download_url" override it.
extern const char DEFAULT_MODEL_DOWNLOAD_URL[];
inline constexpr char MODEL_URL_ENV[] = "QORVEX_EXT_MODEL_URL";
inline constexpr char MODEL_CACHE_DIR_ENV[] = "QORVEX_EXT_MODEL_CACHE_DIR";
// Bytes of one read from an HTTP response.
inline constexpr qint64 DOWNLOAD_CHUNK = 262144;
inline constexpr char USER_AGENT[] = "qorvex-ext-strataview";
// Largest chunk a download accepts; the shipped chunks are well under 100 MB.
inline constexpr qint64 MAX_CHUNK_BYTES = qint64(256) * 1024 * 1024;

// Receives console text exactly as written: report lines end with "\n",
// progress lines begin with "\r" and overwrite each other.
using Console = std::function<void(const QString& text)>;
// Writes to standard output and flushes at once.
Console stdoutConsole();

struct HttpSettings {
    int connectTimeoutMs = 120000;
    // Longest wait for the next bytes of a response once connected.
    int readTimeoutMs = 120000;
    // Longest time one request for the model file may spend downloading.
    int totalTimeoutMs = 600000;
    qint64 maxChunkBytes = MAX_CHUNK_BYTES;
};

struct ModelStoreConfig {
    QString packageRoot;  // folder that holds extension.json and model/
    QString cacheRoot;    // per-user cache root; the cache folder is cacheRoot/stratamodel
    Console console;      // standard output when empty
    HttpSettings http;
};

// The installed package (parent of the folder that holds this library), the
// cache root from the environment and standard output.
ModelStoreConfig defaultStoreConfig();

// The per-user cache root: QORVEX_EXT_MODEL_CACHE_DIR with a leading "~"
// expanded (a relative value stays relative), else
// ~/.qorvex/extensions/qorvex_ext_strataview.
QString _user_model_cache_dir();

// The download base URL, first match wins: QORVEX_EXT_MODEL_URL (trimmed), the
// truthy "model_download_url" of packageRoot/extension.json (trimmed), the
// built-in default. Unreadable or invalid manifests fall through; a manifest
// that is valid JSON but not an object raises qorvex::HostError.
QString _resolve_model_download_url(const QString& packageRoot);

// What the caller of one model-file request may add: a cancel question
// (polled while waiting on the network) and a second receiver of the console
// text.
struct FetchRequest {
    std::function<bool()> cancelled;
    Console observer;
};

struct ModelFileResult {
    std::optional<QString> path;  // the ready model file
    QString failure;              // without a path: the last report line
};

class DownloadBudget;

class ModelFileManager {
public:
    // A manager on the given folders; the process-wide one is instance().
    explicit ModelFileManager(ModelStoreConfig config);
    ModelFileManager(const ModelFileManager&) = delete;
    ModelFileManager& operator=(const ModelFileManager&) = delete;

    // The one manager of the process; its paths are fixed at the first call.
    static ModelFileManager& instance();

    const QString package_root;
    const QString package_model_dir;
    const QString model_dir;
    const QString package_chunks_dir;
    const QString metadata_file;
    const QString cache_root;
    const QString cache_dir;
    const QString chunks_dir;
    const QString model_file;

    // Under the store lock: the ready model file, reassembled or downloaded as
    // needed, or nothing.
    std::optional<QString> get_model_file_path(bool allow_download = true);
    // get_model_file_path with downloads allowed, bounded by the total time-out
    // and the request's cancel question, saying why when there is no file.
    ModelFileResult fetch_model_file(const FetchRequest& request);
    // Under the store lock: makes the model file ready from local chunks only.
    bool ensure_model_ready();
    // Whether model_file exists (not verified). No lock.
    bool is_model_ready() const;
    // Whether the complete chunk set lies in the package. No lock.
    bool has_bundled_chunks() const;

    // The steps below assume that the caller holds the store lock.
    bool reassemble_model_file(bool force = false, bool allow_download = true);
    std::optional<QJsonObject> _load_metadata() const;
    bool _download_chunks();
    std::optional<QString> _local_chunks_dir() const;
    bool _verify_reassembled_file(const QJsonObject& metadata) const;
    bool _reassemble_from(const QString& folder, const QJsonObject& metadata);

private:
    void print(const QString& line) const;
    // The configured console, and the running request's observer.
    Console console() const;
    // The model folder (cache_dir) or, with `chunks`, its chunk folder,
    // opened from the cache root by the rules of cache_folder.h.
    std::optional<CacheFolder> openCache(bool chunks, bool create) const;
    // The same for looking only: any failure, a refusal included, gives nothing.
    std::optional<CacheFolder> lookupCache(bool chunks) const;
    bool verifyFile(const CacheFolder& folder, const QString& name, const QJsonObject& metadata) const;
    std::optional<QStringList> validChunkNames(const QJsonObject& metadata) const;

    // One plain lock for every reassembly in the process, whatever manager.
    static std::mutex _lock;
    ModelStoreConfig config_;
    // Set for the time of a fetch_model_file call (under the lock).
    const FetchRequest* request_ = nullptr;
    const DownloadBudget* budget_ = nullptr;
    mutable QString lastReport_;
};

// Entry points on the process-wide manager.
// The path of the ready model file (downloads allowed), or nothing.
std::optional<QString> get_model_file_path();
// The same, bounded and cancellable, with the reason of a failure.
ModelFileResult fetch_model_file(const FetchRequest& request);
// The model file made ready from local resources only, never downloading.
bool ensure_model_ready();
// Whether the full chunk set ships inside the package.
bool has_bundled_chunks();

}  // namespace weightstore
