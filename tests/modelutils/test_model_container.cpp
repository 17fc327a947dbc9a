// The model container: round trips, refusals, the committed files and their
// chunk set as the weight store rebuilds it.

#include "utils/modelutils/model_container.h"
#include "utils/modelutils/model_utils.h"
#include "utils/weightstore/weightstore.h"

#include "qorvex/core/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace strataview;

namespace {

// The array may start uninitialized because the loop writes each byte. The top byte of the seed is
// taken since the low bits of such a generator repeat after short periods.
QByteArray bytesOf(int n, unsigned seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return b;
}

// Throws where writeAll asserts: gtest's ASSERT macros need a function returning void. An
// exception that reaches the test body is reported as a failure of that test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

// A failed ASSERT leaves only this helper and marks the test as failed; the caller goes on. The
// file is closed, and so flushed, when f goes out of scope, which lets callers read it back at
// once.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString modelDir() { return QStringLiteral(STRATAVIEW_MODEL_DIR); }

// An empty result means that decoding succeeded. The table test below searches the result for a
// non-empty message, so an accepted container fails there too.
std::string errorOf(const QByteArray& container, const QString& key) {
    try {
        decodeModelContainer(container, key);
    } catch (const qorvex::HostError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ModelContainer, RoundTripsPayloadsOfEverySize) {
    // 15, 16 and 17 lie on either side of one 16-byte MD5 block of the keystream; 0 leaves a bare
    // header, and 100001 ends in a partial block.
    for (const int n : {0, 1, 15, 16, 17, 4096, 100001}) {
        const QByteArray onnx = bytesOf(n, unsigned(n) + 3);
        const QByteArray enc = encodeModelContainer(onnx, 3, QStringLiteral("5820"));
        // The header takes 40 bytes: 8 of magic, 4 of version, 4 of channel count, 16 of digest
        // and 8 of payload length. The payload is not padded.
        EXPECT_EQ(enc.size(), n + 40);
        EXPECT_TRUE(enc.startsWith("SVMODEL1"));
        // Short payloads are left out because a single byte can turn up in the container by
        // chance, and an empty one is found at index 0.
        if (n >= 64) {
            EXPECT_EQ(enc.indexOf(onnx.left(32)), -1) << "payload stored in the clear";
        }
        const DecodedModel back = decodeModelContainer(enc, QStringLiteral("5820"));
        EXPECT_EQ(back.onnx, onnx) << n;
        EXPECT_EQ(back.inputChannels, 3);
    }
}

TEST(ModelContainer, RefusesDamagedFilesAndWrongKeys) {
    const QByteArray good = encodeModelContainer(bytesOf(1000, 7), 1, QStringLiteral("5820"));
    struct Case {
        const char* name;
        QByteArray bytes;
        QString key;
        const char* message;
    };
    // The copies share their data with good until the first write through operator[] detaches
    // them, so good itself stays intact for the other cases.
    QByteArray magic = good;
    magic[0] = 'X';
    QByteArray flippedPayload = good;
    // Offset 500 is byte 460 of the payload, past the 40-byte header; offset 20 below falls inside
    // the digest at 16 to 31.
    flippedPayload[500] = char(flippedPayload[500] ^ 0x01);
    QByteArray flippedDigest = good;
    flippedDigest[20] = char(flippedDigest[20] ^ 0x80);
    QByteArray version = good;
    version[8] = 2;
    QByteArray hugeLength = good;
    // Byte 39 is the highest of the little-endian 64-bit length, so the declared size becomes 0x7f
    // * 2^56 + 1000. It must be reported as too large, not as a truncated payload.
    hugeLength[39] = 0x7f;
    // Each case expects its own wording, which pins down the check that refuses it. A wrong key
    // and a flipped byte share one message, as both show up only as a digest mismatch.
    const std::vector<Case> cases{
        {"wrong key", good, QStringLiteral("5821"), "wrong key or corrupt"},
        {"wrong magic", magic, QStringLiteral("5820"), "not a model container"},
        {"truncated payload", good.left(good.size() - 1), QStringLiteral("5820"), "truncated"},
        {"truncated header", good.left(30), QStringLiteral("5820"), "not a model container"},
        {"trailing byte", good + 'x', QStringLiteral("5820"), "trailing"},
        {"flipped payload byte", flippedPayload, QStringLiteral("5820"), "wrong key or corrupt"},
        {"flipped digest byte", flippedDigest, QStringLiteral("5820"), "wrong key or corrupt"},
        {"unknown version", version, QStringLiteral("5820"), "version 2"},
        {"absurd length", hugeLength, QStringLiteral("5820"), "too large"},
        {"empty file", QByteArray(), QStringLiteral("5820"), "not a model container"},
    };
    for (const Case& c : cases) EXPECT_NE(errorOf(c.bytes, c.key).find(c.message), std::string::npos) << c.name << ": " << errorOf(c.bytes, c.key);
    // These keys are malformed, so they give a ValueError even with an intact container, while the
    // well-formed wrong key above gets as far as the digest comparison.
    for (const char* key : {"582", "58200", "abcd", "", " 5820"})
        EXPECT_THROW(decodeModelContainer(good, QString::fromLatin1(key)), qorvex::ValueError) << key;
}

TEST(ModelContainer, MatchesTheFormatTheTrainingScriptWrites) {
    // The keystream and header of a known payload, fixed here so that the C++
    // reader and tools/train/model_container.py cannot drift apart silently.
    const QByteArray enc = encodeModelContainer(QByteArray("abc"), 3, QStringLiteral("5820"));
    // The first 16 keystream bytes are the MD5 of the key, a colon and 0; the three payload bytes
    // need no more than this block.
    const QByteArray pad = QCryptographicHash::hash("5820:0", QCryptographicHash::Md5);
    // Version 1 and channel count 3, each a little-endian 32-bit number.
    EXPECT_EQ(enc.mid(8, 8), QByteArray::fromHex("0100000003000000"));
    // The digest covers the plain payload, not the stored bytes, which is how decoding with a
    // wrong key can be noticed.
    EXPECT_EQ(enc.mid(16, 16), QCryptographicHash::hash("abc", QCryptographicHash::Md5));
    EXPECT_EQ(enc.mid(32, 8), QByteArray::fromHex("0300000000000000"));
    // XOR promotes both bytes to int, so the result is cast back to char before it is compared
    // with the plain letter.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(char(enc[40 + i] ^ pad[i]), "abc"[i]);
}

TEST(LoadDLModel, ReadsTheShippedSparseModel) {
    const auto model = loadDLModel(modelDir() + QStringLiteral("/stratamodel_sparse.enc"), QStringLiteral("5820"));
    EXPECT_EQ(model.inputChannels, 1);
    EXPECT_GT(model.onnx.size(), 1000);
    EXPECT_THROW(loadDLModel(modelDir() + QStringLiteral("/stratamodel_sparse.enc"), QStringLiteral("1234")), qorvex::HostError);
}

TEST(LoadDLModel, RefusesMissingAndUnreadableFiles) {
    QTemporaryDir tmp;
    EXPECT_THROW(loadDLModel(tmp.filePath("absent.enc")), qorvex::HostError);
    EXPECT_THROW(loadDLModel(QString()), qorvex::HostError);
    EXPECT_THROW(loadDLModel(tmp.path()), qorvex::HostError);  // a folder
    // 200 bytes are more than a full header, so the file is refused for its content and not for
    // being short.
    writeAll(tmp.filePath("plain.onnx"), bytesOf(200, 1));
    EXPECT_THROW(loadDLModel(tmp.filePath("plain.onnx")), qorvex::HostError);
}

TEST(ShippedChunks, TheWeightStoreRebuildsTheNormalModelFromThem) {
    const QString chunks = modelDir() + QStringLiteral("/chunks");
    const QJsonObject meta = QJsonDocument::fromJson(readAll(chunks + QStringLiteral("/stratamodel.meta.json"))).object();
    const QJsonArray records = meta.value(QStringLiteral("chunks")).toArray();
    // A single chunk would not exercise the joining.
    ASSERT_GE(records.size(), 2);
    QByteArray whole;
    // The chunks are joined in the order of the records, not by file name. Their digests are
    // compared as text, so the metadata must hold lowercase hex as toHex() writes it.
    for (const auto& r : records) {
        const QJsonObject rec = r.toObject();
        const QString name = rec.value(QStringLiteral("filename")).toString();
        EXPECT_TRUE(name.startsWith(QStringLiteral("stratamodel."))) << name.toStdString();
        const QByteArray bytes = readAll(chunks + u'/' + name);
        EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
                  rec.value(QStringLiteral("md5")).toString());
        whole += bytes;
    }
    EXPECT_EQ(meta.value(QStringLiteral("original_size")).toInteger(), whole.size());

    // A package holding only the shipped chunk set, no network configured.
    QTemporaryDir tmp;
    const QString pkgChunks = tmp.filePath(QStringLiteral("pkg/model/chunks"));
    ASSERT_TRUE(QDir().mkpath(pkgChunks));
    // The listing takes in every file of the folder, so the metadata is copied along with the
    // chunks.
    for (const QString& name : QDir(chunks).entryList(QDir::Files)) writeAll(pkgChunks + u'/' + name, readAll(chunks + u'/' + name));
    // The store's callback captures this string by reference, so it is declared first and outlives
    // the store.
    QString console;
    weightstore::ModelFileManager store({tmp.filePath(QStringLiteral("pkg")), tmp.filePath(QStringLiteral("cache")),
                                         [&](const QString& text) { console += text; }, {}});
    ASSERT_TRUE(store.has_bundled_chunks());
    ASSERT_TRUE(store.ensure_model_ready()) << console.toStdString();
    const auto model = loadDLModel(store.model_file, QStringLiteral("5820"));
    EXPECT_EQ(model.inputChannels, 3);
    // The rebuilt file must equal the joined chunks byte for byte, still in its encoded form; the
    // load above shows that it also decodes.
    EXPECT_EQ(readAll(store.model_file), whole);
}
