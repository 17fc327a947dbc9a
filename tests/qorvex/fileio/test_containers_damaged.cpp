// qvd (HDF5) and JSON files that lie about their content: each is refused
// before anything of the declared size is allocated, and before a parser or
// libhdf5 can be led into a crash or a hang.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/qvd_layout.h"

#include <QFile>
#include <QThread>

#include <hdf5.h>

using namespace qorvex;
using fileio_test::bytesOf;
using fileio_test::writeBytes;

namespace {

class ContainerDamageTest : public fileio_test::ScratchTest {
protected:
    // Expects the qvd reader to refuse `path`, naming it.
    void expectRefused(const QString& path) {
        try {
            const Value v = FileIO::read_qvd_file(path);
            ADD_FAILURE() << "read as a " << (v.isDict() ? v.asDict().size() : 0) << "-entry dictionary";
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
        }
    }
};

// An HDF5 file in the oldest format (no metadata checksums) holding one
// chunked, deflated int32 dataset "x" of `dims`, written when `write`.
void writeChunked(const QString& path, const std::vector<hsize_t>& dims, const std::vector<hsize_t>& chunk, bool write,
                  bool qvdLayout) {
    const hid_t f = H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    H5Pset_deflate(dcpl, 4);
    const hid_t ds = H5Dcreate2(f, "x", H5T_NATIVE_INT32, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (write) {
        hsize_t n = 1;
        for (auto d : dims) n *= d;
        std::vector<std::int32_t> values(n);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 7);
        H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    }
    if (qvdLayout) {
        const hid_t root = H5Gopen2(f, "/", H5P_DEFAULT);
        qvd::writeTextAttribute(root, "qorvex_format", QStringLiteral("qvd"));
        qvd::writeStringListAttribute(root, "qorvex_keys", {QStringLiteral("x")});
        qvd::writeStringListAttribute(root, "qorvex_kinds", {QStringLiteral("array")});
        H5Gclose(root);
    }
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(f);
}

// A file of a few kilobytes declaring a 200 x 512 x 512 volume whose chunks
// were never written: HDF5 would make it up from fill values.
TEST_F(ContainerDamageTest, ChunksNeverWrittenAreRefused) {
    for (bool qvdLayout : {false, true}) {
        SCOPED_TRACE(qvdLayout ? "qvd layout" : "plain HDF5");
        const QString path = file(QStringLiteral("unwritten.qvd"));
        writeChunked(path, {200, 512, 512}, {1, 512, 512}, false, qvdLayout);
        EXPECT_LT(QFile(path).size(), 8192);
        expectRefused(path);
    }
}

// The dataspace of a chunked dataset made rank 0 by hand: libhdf5 would spin
// in H5Dread, growing without end.
TEST_F(ContainerDamageTest, ChunkedDatasetWithoutExtentsIsRefused) {
    const QString path = file(QStringLiteral("rank0.qvd"));
    writeChunked(path, {12345}, {100}, true, false);
    ASSERT_EQ(FileIO::read_qvd_file(path).asDict().value(QStringLiteral("x")).asArray()->shape(), (Shape{12345}));
    QByteArray bytes = bytesOf(path);
    // Version 1 dataspace message: version, rank, flags, five reserved
    // bytes, then the extent.
    const QByteArray extent("\x39\x30\0\0\0\0\0\0", 8);
    qsizetype at = -1;
    for (qsizetype i = bytes.indexOf(extent); i >= 0; i = bytes.indexOf(extent, i + 1))
        if (i >= 8 && bytes[i - 8] == 1 && bytes[i - 7] == 1) at = i - 7;
    ASSERT_GE(at, 0);
    bytes[at] = 0;
    writeBytes(path, bytes);
    expectRefused(path);
}

TEST(JsonDamage, DeepNestingAndSwarmsOfListsAreRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"lists nested 50,000 deep", QByteArray(50000, '[') + QByteArray(50000, ']')},
        {"a number nested 50,000 deep", QByteArray(50000, '[') + "1" + QByteArray(50000, ']')},
        {"dictionaries nested 50,000 deep", QByteArray("{\"a\":").repeated(50000) + "1" + QByteArray(50000, '}')},
        {"curves nested 65 deep", "{\"curves\": {\"ILM\": " + QByteArray(65, '[') + QByteArray(65, ']') + "}}"},
        {"two million empty lists", "[" + QByteArray("[],").repeated(2 << 20) + "[]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        // Files are read on worker threads, whose stacks are smaller than
        // the main thread's.
        QString refusal;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                FileIO::read_curve_json_file(path);
            } catch (const ValueError& e) {
                refusal = e.message();
            }
        }));
        worker->setStackSize(256 << 10);
        worker->start();
        ASSERT_TRUE(worker->wait(60000));
        EXPECT_TRUE(refusal.contains(path)) << "not refused: " << refusal.toStdString();
    }
}

}  // namespace
