// Layout rules: cache root, download URL, metadata, chunk names, progress text.

#include "store_fixture.h"

#include "utils/weightstore/http_download.h"
#include "utils/weightstore/store_layout.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace weightstore;

namespace {

// No value in env means the variable is unset, which differs from a variable set to an empty text.
struct CacheRootCase {
    std::optional<QByteArray> env;
    QString expected;  // "HOME/" stands for the home folder
};

}  // namespace

TEST(CacheRoot, FollowsTheEnvironmentRules)
{
    const QString home = QDir::homePath();
    // A leading tilde becomes the home folder, doubled slashes and "." parts are dropped, and a
    // relative path stays relative. Blanks around the value are kept as part of the folder name,
    // unlike in the download URL, where they are trimmed.
    const std::vector<CacheRootCase> cases = {
        {std::nullopt, "HOME/.qorvex/extensions/qorvex_ext_strataview"},
        {QByteArray(""), "HOME/.qorvex/extensions/qorvex_ext_strataview"},
        {QByteArray("~/models"), "HOME/models"},
        {QByteArray("~"), "HOME"},
        {QByteArray("relative/cache/"), "relative/cache"},
        {QByteArray("/abs//cache/./x"), "/abs/cache/x"},
        {QByteArray(" spaced "), " spaced "},
    };
    for (const CacheRootCase& c : cases) {
        ScopedEnv env(MODEL_CACHE_DIR_ENV, c.env);
        QString expected = c.expected;
        // The expected text goes through the same substitution for every row; rows without the
        // word HOME stay as they are.
        expected.replace(QStringLiteral("HOME"), home);
        EXPECT_EQ(_user_model_cache_dir(), QDir::cleanPath(expected)) << c.env.value_or("<unset>").constData();
    }
}

TEST(CacheRoot, TildePathPutsTheModelFileUnderHome)
{
    // The variable must be set before defaultStoreConfig() runs, because the cache root is worked
    // out there and the manager only builds on it.
    ScopedEnv env(MODEL_CACHE_DIR_ENV, QByteArray("~/somewhere"));
    const ModelFileManager manager(defaultStoreConfig());
    EXPECT_EQ(manager.model_file, QDir::homePath() + "/somewhere/stratamodel/stratamodel.enc");
    EXPECT_EQ(manager.chunks_dir, QDir::homePath() + "/somewhere/stratamodel/chunks");
}

TEST(Layout, PathsFollowThePackageAndCacheRoots)
{
    // Neither root needs to exist for this. The metadata file lies under the package root, while
    // the model file and the downloaded chunks lie under the cache root.
    const ModelFileManager manager(ModelStoreConfig{"/opt/pkg/", "rel/cache", {}, {}});
    EXPECT_EQ(manager.package_model_dir, "/opt/pkg/model");
    EXPECT_EQ(manager.model_dir, manager.package_model_dir);
    EXPECT_EQ(manager.package_chunks_dir, "/opt/pkg/model/chunks");
    EXPECT_EQ(manager.metadata_file, "/opt/pkg/model/chunks/stratamodel.meta.json");
    EXPECT_EQ(manager.cache_dir, "rel/cache/stratamodel");
    EXPECT_EQ(manager.chunks_dir, "rel/cache/stratamodel/chunks");
    EXPECT_EQ(manager.model_file, "rel/cache/stratamodel/stratamodel.enc");
}

TEST(Layout, DefaultDownloadUrlEndsInThePackageAndModelFolder)
{
    const QString url = QString::fromUtf8(DEFAULT_MODEL_DOWNLOAD_URL);
    EXPECT_TRUE(url.endsWith("/qorvex_ext_strataview/stratamodel")) << url.toStdString();
    EXPECT_FALSE(downloadUrlProblem(url).has_value());
}

// An env without a value leaves the variable unset, and a manifest without a value means that
// extension.json does not exist.
struct UrlCase {
    const char* what;
    std::optional<QByteArray> env;
    std::optional<QByteArray> manifest;
    QString expected;  // "DEFAULT" stands for the built-in URL
};

class DownloadUrl : public StoreTest {};

TEST_F(DownloadUrl, FirstMatchWins)
{
    // The environment comes first, then the manifest, then the built-in URL. A variable holding
    // only blanks still counts as set: it is trimmed to nothing, and that empty result is returned
    // in place of the default. Manifest values that are null, false, 0 or empty count as absent,
    // as does a manifest that cannot be parsed.
    const std::vector<UrlCase> cases = {
        {"env trimmed, trailing slash kept", QByteArray("  http://env.example/m/  "),
         QByteArray(R"({"model_download_url": "http://manifest.example/m"})"), "http://env.example/m/"},
        {"env of blanks", QByteArray("   "), std::nullopt, ""},
        {"empty env is unset", QByteArray(""), QByteArray(R"({"model_download_url": " http://m.example/x "})"),
         "http://m.example/x"},
        {"manifest empty text", std::nullopt, QByteArray(R"({"model_download_url": ""})"), "DEFAULT"},
        {"manifest null", std::nullopt, QByteArray(R"({"model_download_url": null})"), "DEFAULT"},
        {"manifest false", std::nullopt, QByteArray(R"({"model_download_url": false})"), "DEFAULT"},
        {"manifest zero", std::nullopt, QByteArray(R"({"model_download_url": 0})"), "DEFAULT"},
        {"manifest without the key", std::nullopt, QByteArray(R"({"name": "x"})"), "DEFAULT"},
        {"manifest invalid JSON", std::nullopt, QByteArray("{not json"), "DEFAULT"},
        {"manifest not UTF-8", std::nullopt, QByteArray("{\"model_download_url\": \"\xff\"}"), "DEFAULT"},
        {"no manifest", std::nullopt, std::nullopt, "DEFAULT"},
    };
    for (const UrlCase& c : cases) {
        ScopedEnv env(MODEL_URL_ENV, c.env);
        // Without this, the manifest of the previous row would still be there for a row that has
        // none.
        QFile::remove(packageRoot() + "/extension.json");
        if (c.manifest)
            writeManifest(*c.manifest);
        const QString expected =
            c.expected == "DEFAULT" ? QString::fromUtf8(DEFAULT_MODEL_DOWNLOAD_URL) : c.expected;
        EXPECT_EQ(_resolve_model_download_url(packageRoot()), expected) << c.what;
    }
}

TEST_F(DownloadUrl, UnreadableManifestFallsBackToTheDefault)
{
    QFile::remove(packageRoot() + "/extension.json");
    QDir().mkpath(packageRoot() + "/extension.json");  // a folder, not a file
    EXPECT_EQ(_resolve_model_download_url(packageRoot()), QString::fromUtf8(DEFAULT_MODEL_DOWNLOAD_URL));
    QDir(packageRoot() + "/extension.json").removeRecursively();
    // Root can read a file whatever its mode, so a manifest without permissions is unreadable only
    // for other users.
    if (::geteuid() != 0) {
        writeManifest(R"({"model_download_url": "http://m.example/x"})");
        QFile::setPermissions(packageRoot() + "/extension.json", QFileDevice::Permissions());
        EXPECT_EQ(_resolve_model_download_url(packageRoot()), QString::fromUtf8(DEFAULT_MODEL_DOWNLOAD_URL));
    }
}

TEST_F(DownloadUrl, ManifestThatIsNotAnObjectIsAnError)
{
    // These texts are valid JSON with the wrong top-level type, and they throw. Text that is not
    // JSON at all falls back to the default URL, as the table above shows.
    for (const QByteArray& text : {QByteArray("[\"http://x\"]"), QByteArray("null"), QByteArray("\"http://x\"")}) {
        writeManifest(text);
        EXPECT_THROW(_resolve_model_download_url(packageRoot()), qorvex::HostError) << text.constData();
    }
}

// A missing file and a JSON null both load nothing and print nothing; other content that is not a
// single object also gives a warning.
struct MetadataCase {
    const char* what;
    std::optional<QByteArray> text;  // none: no metadata file
    bool loads;
    bool warns;
};

class Metadata : public StoreTest {};

TEST_F(Metadata, LoadsObjectsAndReportsEverythingElse)
{
    const std::vector<MetadataCase> cases = {
        {"missing file", std::nullopt, false, false},
        {"JSON null", QByteArray("null"), false, false},
        {"top-level list", QByteArray("[{\"chunks\": []}]"), false, true},
        {"top-level number", QByteArray("42"), false, true},
        {"invalid JSON", QByteArray("{\"chunks\": ["), false, true},
        {"empty file", QByteArray(""), false, true},
        {"two values", QByteArray("{} {}"), false, true},
        {"object", QByteArray("{\"original_size\": 3, \"chunks\": []}"), true, false},
    };
    const auto store = manager();
    for (const MetadataCase& c : cases) {
        console_.clear();
        // One store serves all rows, which works because _load_metadata reads the file anew on
        // each call. Removing the file first keeps the text of one row from reaching the next.
        QFile::remove(store->metadata_file);
        if (c.text)
            writeFile(store->metadata_file, *c.text);
        const std::optional<QJsonObject> metadata = store->_load_metadata();
        EXPECT_EQ(metadata.has_value(), c.loads) << c.what;
        if (c.warns)
            EXPECT_TRUE(console_.text().startsWith("Warning: Failed to load metadata: ")) << c.what;
        else
            EXPECT_EQ(console_.text(), "") << c.what;
    }
}

TEST(ChunkNames, ForeignPrefixesAreListedLikePython)
{
    // Only the foreign names are listed; "stratamodel.x" has the right prefix and is left out. The
    // list is written as Python would print it, so a name containing an apostrophe gets double
    // quotes.
    EXPECT_EQ(chunkNameProblem({"a", "stratamodel.x", "b"}).value_or(""),
              "Error: metadata lists chunks that do not belong to model 'stratamodel': ['a', 'b']");
    EXPECT_EQ(chunkNameProblem({"it's"}).value_or(""),
              "Error: metadata lists chunks that do not belong to model 'stratamodel': [\"it's\"]");
    EXPECT_EQ(chunkNameProblem({"stratamodel.enc.000", "stratamodel.enc-1_A"}), std::nullopt);
    EXPECT_EQ(chunkNameProblem({}), std::nullopt);
}

TEST(ChunkNames, NamesThatAreNotPlainFileNamesAreRefused)
{
    // All of these have the right prefix and are refused for a later character: a slash, a
    // backslash, a blank, a non-ASCII letter or a NUL. The NUL is appended as a QChar because a C
    // string literal would end there.
    const QStringList names = {"stratamodel./../escape", "stratamodel.a/b", "stratamodel.a\\b", "stratamodel.a b",
                               QString::fromUtf8("stratamodel.\xc3\xa9"), QString("stratamodel.a") + QChar(0)};
    for (const QString& name : names) {
        const std::optional<QString> problem = chunkNameProblem({name});
        // This must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(problem.has_value()) << name.toStdString();
        EXPECT_TRUE(problem->startsWith("Error: metadata lists invalid chunk file names: ["));
    }
    // These lack the prefix, so they are reported as foreign names and not as invalid ones.
    for (const QString name : {"", ".", "..", "../x", "/etc/passwd"})
        EXPECT_TRUE(chunkNameProblem({name}).value_or("").contains("do not belong")) << name.toStdString();
}

TEST(ChunkUrl, JoinsWithExactlyOneSlash)
{
    // All trailing slashes of the base are dropped before one is added, so both spellings give the
    // same address.
    EXPECT_EQ(chunkUrl("http://h/a///", "stratamodel.x"), "http://h/a/stratamodel.x");
    EXPECT_EQ(chunkUrl("http://h/a", "stratamodel.x"), "http://h/a/stratamodel.x");
}

TEST(DownloadUrlScheme, OnlyHttpAndHttpsAreAccepted)
{
    // No value means that the URL is acceptable. The scheme is compared without regard to case,
    // and a bare host with a port is reported as having no scheme, not as having the host for one.
    EXPECT_FALSE(downloadUrlProblem("http://127.0.0.1/x").has_value());
    EXPECT_FALSE(downloadUrlProblem("HTTPS://example.org/x").has_value());
    EXPECT_TRUE(downloadUrlProblem("file:///etc/passwd").value_or("").contains("'file'"));
    EXPECT_TRUE(downloadUrlProblem("ftp://127.0.0.1/x").value_or("").contains("'ftp'"));
    EXPECT_TRUE(downloadUrlProblem("127.0.0.1:80/x").value_or("").contains("no scheme"));
}

TEST(ProgressLine, MatchesTheConsoleFormat)
{
    // Amounts are in units of 1048576 bytes, so 262144 of 2621440 bytes is 0.25 of 2.5, shown as
    // 0.2 and 10%. The carriage return lets each report overwrite the last, and the newline comes
    // only once done reaches the total. A total of 0 means that the size is unknown, so only the
    // amount is shown.
    const std::vector<std::tuple<qint64, qint64, QString>> cases = {
        {262144, 2621440, "\r  c:     0.2 /     2.5 MB ( 10%)"},
        {2621440, 2621440, "\r  c:     2.5 /     2.5 MB (100%)\n"},
        {0, 5, "\r  c:     0.0 /     0.0 MB (  0%)"},
        {20971520, 0, "\r  c:    20.0 MB"},
        {1572864, 0, "\r  c:     1.5 MB"},
    };
    for (const auto& [done, total, expected] : cases) {
        QString written;
        _report_progress([&](const QString& t) { written += t; }, "c", done, total);
        EXPECT_EQ(written, expected) << done << " / " << total;
    }
}

TEST(Paths, JoinLikeAPathLibrary)
{
    // Doubled slashes and "." parts are removed, but ".." stays: if a is a symbolic link, a/../b
    // need not be the same folder as b.
    EXPECT_EQ(joinPath("a//b/", "./c"), "a/b/c");
    EXPECT_EQ(joinPath("/", "x"), "/x");
    EXPECT_EQ(joinPath("a/../b", "c"), "a/../b/c");
    EXPECT_EQ(normalizePath("./"), ".");
}
