/*
 * Builds the files, environment and server that a model store test starts from. SetUp() unsets the
 * store's environment variables and writes metadata and a manifest, but no chunks. A test then
 * decides where chunks can be found by calling shipChunks(), cacheChunks() or serveModel(), and
 * creates a manager() over the same folders. The metadata, chunk files and served routes all
 * derive from model_, so their names and checksums agree unless a test changes one of them.
 */
#include "store_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

ScopedEnv::ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name)
{
    // Tells an unset variable from an empty one, so the destructor can restore either state
    // exactly.
    if (qEnvironmentVariableIsSet(name))
        saved_ = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (saved_)
        qputenv(name_.constData(), *saved_);
    else
        qunsetenv(name_.constData());
}

weightstore::Console CapturedConsole::sink()
{
    // The returned function keeps a pointer to this object, so the console must outlive whatever
    // prints through it.
    return [this](const QString& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
    };
}

QString CapturedConsole::text() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

QStringList CapturedConsole::lines() const
{
    QStringList lines = text().split(u'\n');
    // Text ending in a newline splits into one empty extra entry: "a\nb\n" gives a, b and an empty
    // string, which is dropped. Empty text gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void CapturedConsole::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

TinyModel TinyModel::make()
{
    TinyModel model;
    // A fixed seed gives the same bytes in every run, so failures can be repeated.
    quint32 state = 12345;
    for (const int size : {1500, 2500, 700}) {
        QByteArray chunk(size, Qt::Uninitialized);
        for (char& byte : chunk) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        // The number is the count of chunks so far, so the name must be made before push_back():
        // the names end in 000, 001 and 002.
        model.names << QStringLiteral("stratamodel.enc.%1").arg(model.chunks.size(), 3, 10, QLatin1Char('0'));
        model.chunks.push_back(chunk);
        model.whole += chunk;
    }
    return model;
}

QJsonObject TinyModel::metadata() const
{
    QJsonArray records;
    // Checksums are computed at the time of the call. Since whole is kept separately, changing a
    // chunk alters only that chunk's record.
    for (size_t i = 0; i < chunks.size(); ++i)
        records.append(QJsonObject{{"filename", names[qsizetype(i)]}, {"md5", md5Hex(chunks[i])}});
    return QJsonObject{{"original_size", qint64(whole.size())},
                       {"original_md5", md5Hex(whole)},
                       {"chunks", records}};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void makeDirs(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    // Stops at each "/" after the first character and at the end: "/a/b" creates "/a", then
    // "/a/b". A folder that exists already is accepted through EEXIST.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        if (::mkdir(p.left(i).constData(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + p.left(i).toStdString());
    }
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first, so callers can name a file in a folder that does not exist
    // yet.
    makeDirs(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void StoreTest::SetUp()
{
    ASSERT_TRUE(tmp_.isValid());
    // Values from the developer's own environment would otherwise reach the tests. The guards live
    // in env_ and put them back when the fixture is destroyed.
    for (const char* name : {weightstore::MODEL_URL_ENV, weightstore::MODEL_CACHE_DIR_ENV})
        env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    writeMetadata(model_.metadata());
    // Any download goes to the loopback server, never to the built-in URL.
    const QString url = server_.baseUrl() + QStringLiteral("/pkg/qorvex_ext_strataview/stratamodel");
    writeManifest(QJsonDocument(QJsonObject{{"model_download_url", url}}).toJson());
}

weightstore::HttpSettings StoreTest::fastHttp()
{
    weightstore::HttpSettings http;
    http.connectTimeoutMs = 5000;
    http.readTimeoutMs = 5000;
    return http;
}

weightstore::ModelStoreConfig StoreTest::config(weightstore::HttpSettings http)
{
    // The sink points into console_, so a manager made from this must not outlive the fixture.
    return weightstore::ModelStoreConfig{packageRoot(), cacheRoot(), console_.sink(), http};
}

std::unique_ptr<weightstore::ModelFileManager> StoreTest::manager(weightstore::HttpSettings http)
{
    return std::make_unique<weightstore::ModelFileManager>(config(http));
}

void StoreTest::writeMetadata(const QJsonObject& metadata)
{
    writeFile(packageRoot() + QStringLiteral("/model/chunks/stratamodel.meta.json"),
              QJsonDocument(metadata).toJson());
}

void StoreTest::writeManifest(const QByteArray& text)
{
    writeFile(packageRoot() + QStringLiteral("/extension.json"), text);
}

QString StoreTest::packageChunk(int i) const
{
    return packageRoot() + QStringLiteral("/model/chunks/") + model_.names[i];
}

QString StoreTest::cacheDir() const
{
    return cacheRoot() + QStringLiteral("/stratamodel");
}

QString StoreTest::cacheChunk(int i) const
{
    return cacheDir() + QStringLiteral("/chunks/") + model_.names[i];
}

QString StoreTest::modelFile() const
{
    return cacheDir() + QStringLiteral("/stratamodel.enc");
}

void StoreTest::shipChunks(const std::vector<int>& indices)
{
    // Indices run from 0 to 2. Passing only some of them leaves a package with missing chunks,
    // while the metadata still lists all three.
    for (const int i : indices)
        writeFile(packageChunk(i), model_.chunks[size_t(i)]);
}

void StoreTest::cacheChunks(const std::vector<int>& indices)
{
    for (const int i : indices)
        writeFile(cacheChunk(i), model_.chunks[size_t(i)]);
}

QByteArray StoreTest::chunkPath(int i) const
{
    return "/pkg/qorvex_ext_strataview/stratamodel/" + model_.names[i].toLatin1();
}

void StoreTest::serveModel()
{
    for (int i = 0; i < model_.names.size(); ++i) {
        Route route;
        route.body = model_.chunks[size_t(i)];
        server_.setRoute(chunkPath(i), route);
    }
    // Replaces the manifest from SetUp(). The routes above have a single slash before the chunk
    // name and are matched exactly, so a request that keeps the doubled slash gets a 404.
    const QString url = server_.baseUrl() + QStringLiteral("/pkg/qorvex_ext_strataview/stratamodel//");
    writeManifest(QJsonDocument(QJsonObject{{"model_download_url", url}}).toJson());
}
