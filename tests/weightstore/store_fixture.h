#pragma once
// Shared fixture of the model store tests: a temporary package and cache, a
// tiny model of three chunks with its metadata, a captured console, scoped
// environment variables and a loopback HTTP server serving the chunks. The
// package manifest names the loopback server from the start, so no test can
// reach the built-in download URL.

#include "loopback_http_server.h"

#include "utils/weightstore/weightstore.h"

#include "qorvex/core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Sets (or unsets, with no value) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> saved_;
};

// Collects console text from any thread.
class CapturedConsole {
public:
    weightstore::Console sink();
    QString text() const;
    QStringList lines() const;  // text split at "\n", without the empty tail
    void clear();

private:
    mutable std::mutex mutex_;
    QString text_;
};

struct TinyModel {
    QStringList names;
    std::vector<QByteArray> chunks;
    QByteArray whole;

    static TinyModel make();
    QJsonObject metadata() const;
};

QByteArray readFile(const QString& path);
// Creates a folder and its missing ancestors with mode 0755 whatever the
// umask, so that the store accepts them as cache folders.
void makeDirs(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
QString md5Hex(const QByteArray& bytes);

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;

    QString packageRoot() const { return tmp_.filePath(QStringLiteral("pkg")); }
    QString cacheRoot() const { return tmp_.filePath(QStringLiteral("cache")); }
    QString tmpPath(const QString& name) const { return tmp_.filePath(name); }

    weightstore::ModelStoreConfig config(weightstore::HttpSettings http = fastHttp());
    std::unique_ptr<weightstore::ModelFileManager> manager(weightstore::HttpSettings http = fastHttp());
    static weightstore::HttpSettings fastHttp();

    void writeMetadata(const QJsonObject& metadata);
    void writeManifest(const QByteArray& text);
    void shipChunks(const std::vector<int>& indices);   // into the package chunk folder
    void cacheChunks(const std::vector<int>& indices);  // into the cache chunk folder
    QString packageChunk(int i) const;
    QString cacheChunk(int i) const;
    QString cacheDir() const;
    QString modelFile() const;

    // Serves every chunk under /pkg/qorvex_ext_strataview/stratamodel/ and
    // names that folder (with trailing "//") in the package manifest.
    void serveModel();
    QByteArray chunkPath(int i) const;  // the request path of chunk i
    int totalRequests() const { return int(server_.requests().size()); }

    TinyModel model_ = TinyModel::make();
    CapturedConsole console_;
    LoopbackHttpServer server_;

private:
    QTemporaryDir tmp_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};
