// The process-wide manager, its paths, metadata loading and entry points.

#include "utils/weightstore/weightstore.h"

#include "utils/weightstore/http_download.h"
#include "utils/weightstore/private_files.h"
#include "utils/weightstore/store_layout.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcWeightstore, "weightstore", QtInfoMsg)

namespace weightstore {

// Guards the calls that may build or download the model. A std::mutex is not recursive, so the
// steps that run under it must not call get_model_file_path, fetch_model_file or
// ensure_model_ready again.
std::mutex ModelFileManager::_lock;

namespace {

// The folder that holds this library; its parent is the package root.
QString libraryFolder()
{
    // dladdr maps the address of this very function to the loaded object that contains it, so the
    // result does not depend on how the process was started. Without an answer the working folder
    // stands in.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return QDir::currentPath();
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

}  // namespace

Console stdoutConsole()
{
    return [](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

ModelStoreConfig defaultStoreConfig()
{
    ModelStoreConfig config;
    // path() drops the last component without touching the disk: a library folder "/opt/pkg/lib"
    // gives the package root "/opt/pkg".
    config.packageRoot = normalizePath(QFileInfo(libraryFolder()).path());
    config.cacheRoot = _user_model_cache_dir();
    config.console = stdoutConsole();
    return config;
}

// Members initialise in the order the class declares them, and most paths here are built from
// earlier ones, so that order must match. With cache root "/c" and model name M, the chunks land
// in "/c/M/chunks". The moves out of config must stay last, after both roots were read from it.
ModelFileManager::ModelFileManager(ModelStoreConfig config)
    : package_root(normalizePath(config.packageRoot)),
      package_model_dir(joinPath(package_root, QStringLiteral("model"))),
      model_dir(package_model_dir),
      package_chunks_dir(joinPath(package_model_dir, QStringLiteral("chunks"))),
      metadata_file(joinPath(package_chunks_dir, QLatin1String(MODEL_NAME) + QStringLiteral(".meta.json"))),
      cache_root(normalizePath(config.cacheRoot)),
      cache_dir(joinPath(cache_root, QLatin1String(MODEL_NAME))),
      chunks_dir(joinPath(cache_dir, chunkFolderName())),
      model_file(joinPath(cache_dir, modelFileName())),
      config_(std::move(config))
{
    // Calling an empty std::function throws, and print() calls the console unconditionally, so a
    // default is put in here.
    if (!config_.console)
        config_.console = stdoutConsole();
    qCDebug(lcWeightstore) << "package" << package_root << "model cache" << cache_dir;
}

ModelFileManager& ModelFileManager::instance()
{
    // Built on first use, with initialisation that is thread-safe by the language. The
    // configuration is worked out just once, so later changes to the cache folder variable have no
    // effect.
    static ModelFileManager manager(defaultStoreConfig());
    return manager;
}

void ModelFileManager::print(const QString& line) const
{
    // Just the latest line is kept, and fetch_model_file hands it back as the reason for a
    // failure. A step that fails should therefore print its reason last.
    lastReport_ = line;
    console()(line + u'\n');
}

Console ModelFileManager::console() const
{
    if (!request_ || !request_->observer)
        return config_.console;
    // The function reads request_ when it is called, not when it is made, so it must not be used
    // after the request has ended.
    return [this](const QString& text) {
        config_.console(text);
        request_->observer(text);
    };
}

std::optional<CacheFolder> ModelFileManager::openCache(bool chunks, bool create) const
{
    QStringList levels{QLatin1String(MODEL_NAME)};
    if (chunks)
        levels << chunkFolderName();
    return CacheFolder::open(cache_root, levels, create);
}

std::optional<CacheFolder> ModelFileManager::lookupCache(bool chunks) const
{
    try {
        return openCache(chunks, false);
    } catch (const qorvex::HostError&) {
        return std::nullopt;
    }
}

std::optional<QJsonObject> ModelFileManager::_load_metadata() const
{
    if (!pathExists(metadata_file))
        return std::nullopt;
    try {
        QString error;
        const std::optional<QJsonValue> parsed = parseJson(readSmallTextFile(metadata_file), &error);
        if (!parsed)
            throw qorvex::HostError(error);
        // A metadata file holding just null counts as absent, without the warning that other
        // non-object values get.
        if (parsed->isNull())
            return std::nullopt;
        if (!parsed->isObject())
            throw qorvex::HostError(QStringLiteral("the top level is not a JSON object"));
        return parsed->toObject();
    } catch (const qorvex::HostError& e) {
        print(QStringLiteral("Warning: Failed to load metadata: ") + e.message());
        return std::nullopt;
    }
}

std::optional<QString> ModelFileManager::get_model_file_path(bool allow_download)
{
    const std::lock_guard<std::mutex> hold(_lock);
    if (reassemble_model_file(false, allow_download))
        return model_file;
    return std::nullopt;
}

ModelFileResult ModelFileManager::fetch_model_file(const FetchRequest& request)
{
    const std::lock_guard<std::mutex> hold(_lock);
    const DownloadBudget budget(config_.http.totalTimeoutMs, request.cancelled);
    // The request and its budget serve the steps below until this call ends.
    struct Active {
        // Holds references to the two members, so its destructor clears them even when a step
        // throws; otherwise they would point at objects of a finished call. Being declared after
        // the lock and the budget, it is destroyed first, while the lock is still held.
        const FetchRequest*& request;
        const DownloadBudget*& budget;
        ~Active()
        {
            request = nullptr;
            budget = nullptr;
        }
    } active{request_ = &request, budget_ = &budget};
    // Keeps a line from an earlier call from being returned as this call's failure.
    lastReport_.clear();
    ModelFileResult result;
    if (reassemble_model_file(false, true))
        result.path = model_file;
    else
        result.failure = lastReport_;
    return result;
}

bool ModelFileManager::ensure_model_ready()
{
    const std::lock_guard<std::mutex> hold(_lock);
    return reassemble_model_file(false, false);
}

bool ModelFileManager::is_model_ready() const
{
    // Looks just for a regular file under the model's name. Size and digest are not checked here,
    // unlike in ensure_model_ready.
    const std::optional<CacheFolder> cache = lookupCache(false);
    return cache && cache->hasRegularFile(modelFileName());
}

std::optional<QString> get_model_file_path()
{
    return ModelFileManager::instance().get_model_file_path(true);
}

ModelFileResult fetch_model_file(const FetchRequest& request)
{
    return ModelFileManager::instance().fetch_model_file(request);
}

bool ensure_model_ready()
{
    return ModelFileManager::instance().ensure_model_ready();
}

bool has_bundled_chunks()
{
    return ModelFileManager::instance().has_bundled_chunks();
}

}  // namespace weightstore
