// Our v5 MAT files store numeric arrays compressed in pieces that inflate on
// several threads: every shape and type reads back exactly, other readers
// (SciPy, Python's zlib) see ordinary files, variables keep their order
// beside the ones matio writes, and a damaged piece or checksum is an error.

#include "fileio_fixture.h"
#include "mat5_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <cstring>

using namespace qorvex;
using fileio_test::ramp;

namespace {

// Puts FileIO's MAT writer through a round trip and looks at the raw bytes in between. The tests
// write a file, then readBytes fetches it unparsed, so that piece endings can be counted or a byte
// changed, and writeBytes stores the changed copy for the reader to meet. Values are judged by
// expectSameArray, or by a Python script that rebuilds the same ramps on its own.
class Mat5PiecesTest : public fileio_test::ScratchTest {
protected:
    QByteArray readBytes(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void writeBytes(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// Every element of `b` equals the one of `a` at the same index.
void expectSameArray(const ArrayPtr& a, const ArrayPtr& b) {
    ASSERT_TRUE(a && b);
    // Type and shape must agree before the memcmp below, which takes its byte count from a alone
    // and reads that many bytes from both arrays.
    ASSERT_EQ(a->dtype(), b->dtype());
    ASSERT_EQ(a->shape(), b->shape());
    const ArrayPtr ca = a->contiguous(), cb = b->contiguous();
    EXPECT_EQ(std::memcmp(ca->origin<char>(), cb->origin<char>(), static_cast<std::size_t>(a->size()) * a->itemSize()), 0);
}

// Occurrences of the nine bytes that close each piece.
int pieceEnds(const QByteArray& bytes) {
    // An empty stored block in deflate ends in 00 00 FF FF, its length 0 and the complement; the
    // 00 between the two groups opens a second empty block. The length 9 is given because a plain
    // literal would end at its first zero byte.
    static const QByteArray end("\x00\x00\xff\xff\x00\x00\x00\xff\xff", 9);
    int n = 0;
    for (qsizetype at = bytes.indexOf(end); at >= 0; at = bytes.indexOf(end, at + end.size())) ++n;
    return n;
}

TEST_F(Mat5PiecesTest, ArraysOfEveryShapeAndTypeReadBackExactly) {
    struct Case {
        const char* what;
        ArrayPtr array;
        Shape readShape;  // MATLAB's: at least two axes
        int pieces;       // data pieces (one megabyte of planes each, or one plane)
    };
    const ArrayPtr wide = ramp<std::uint8_t>({3, 1100, 1000});
    // A plane is one step along the last axis, which MATLAB stores slowest. The uint16 volume has
    // 700 planes of 6 * 300 * 2 = 3600 bytes, 2.52 million in all, hence three pieces; the float64
    // matrix has 1.12 million, hence two. The transposed uint8 planes take 1000 * 1100 = 1.1
    // million bytes each, so each of the three goes alone.
    const Case cases[] = {
        {"uint16 volume in three pieces", ramp<std::uint16_t>({6, 300, 700}, 97.0), {6, 300, 700}, 3},
        {"float32 volume in one piece", ramp<float>({3, 4, 5}, 0.25, -7.0), {3, 4, 5}, 1},
        {"float64 matrix in two pieces", ramp<double>({200, 700}, 1e-3), {200, 700}, 2},
        {"int8 row", ramp<std::int8_t>({2000}, 1.0, -125.0), {1, 2000}, 1},
        {"uint8 planes past a megabyte, one piece each", wide->transpose({2, 1, 0}), {1000, 1100, 3}, 3},
        {"int32 4-D array", ramp<std::int32_t>({3, 4, 5, 6}, -1000.0), {3, 4, 5, 6}, 1},
        {"uint64 column", ramp<std::uint64_t>({9, 1}, 1e15), {9, 1}, 1},
        {"reversed int16 frames", ramp<std::int16_t>({40, 30, 20}, -100.0)->flip(0), {40, 30, 20}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = file(QStringLiteral("a.mat"));
        FileIO::write_mat_file(path, ValueDict{{QStringLiteral("a"), c.array}});
        // One ending more than the data pieces is expected: even an array that fits in one piece
        // shows two.
        EXPECT_EQ(pieceEnds(readBytes(path)), c.pieces + 1);
        const ArrayPtr back = FileIO::read_mat_file(path).at(QStringLiteral("a")).asArray();
        expectSameArray(c.array->reshape(c.readShape), back);
    }
}

TEST_F(Mat5PiecesTest, VariablesKeepTheirOrderBesideTheOnesMatioWrites) {
    const QString path = file(QStringLiteral("mixed.mat"));
    const ArrayPtr oct = ramp<std::uint16_t>({5, 64, 9}, 31.0);
    const ArrayPtr m = ramp<float>({4, 3}, 0.5);
    // Arrays stand between a scalar, a text and a struct, in an order neither alphabetical nor
    // grouped by kind, so writing one kind ahead of the other would change keys().
    const ValueDict written{{QStringLiteral("x"), Value(2.5)},
                            {QStringLiteral("oct"), oct},
                            {QStringLiteral("note"), Value(QStringLiteral("hi"))},
                            {QStringLiteral("s"), ValueDict{{QStringLiteral("b"), Value(std::int64_t{3})}}},
                            {QStringLiteral("m"), m}};
    FileIO::write_mat_file(path, written);
    const ValueDict back = FileIO::read_mat_file(path);
    EXPECT_EQ(back.keys(), written.keys());
    EXPECT_EQ(back.at(QStringLiteral("x")), Value(2.5));
    expectSameArray(oct, back.at(QStringLiteral("oct")).asArray());
    EXPECT_EQ(back.at(QStringLiteral("note")), Value(QStringLiteral("hi")));
    EXPECT_EQ(back.at(QStringLiteral("s")).asDict().at(QStringLiteral("b")), Value(std::int64_t{3}));
    expectSameArray(m, back.at(QStringLiteral("m")).asArray());
}

// SciPy reads the same arrays, and every compressed element is one whole
// zlib stream whose checksum Python's zlib verifies.
TEST_F(Mat5PiecesTest, SciPyAndZlibReadOurFilesAsOrdinaryOnes) {
    const QString path = file(QStringLiteral("ours.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>({6, 300, 700}, 97.0)},
                                           {QStringLiteral("note"), Value(QStringLiteral("hi"))},
                                           {QStringLiteral("f"), ramp<float>({200, 1500}, 0.25, -7.0)}});
    // The script walks the elements from byte 128, just past the header. Each has an 8-byte tag of
    // type and size; type 15, compressed, is followed directly by the next element, while others
    // are padded to a multiple of 8, so 13 bytes take 16. The expected count of 3 means that f is
    // still one stream, though its 200 * 1500 * 4 = 1.2 million bytes need more than one piece.
    const auto out = fileio_test::runPython(QStringLiteral("scipy.io"), QStringLiteral(
        "import numpy as np, scipy.io, struct, zlib\n"
        "p = r'%1'\n"
        "m = scipy.io.loadmat(p)\n"
        "ramp = lambda shape, dt, scale, offset: ((np.arange(np.prod(shape)) % 251) * scale + offset).astype(dt).reshape(shape)\n"
        "same = [np.array_equal(m['oct'], ramp((6, 300, 700), np.uint16, 97.0, 0)) and m['oct'].dtype == np.uint16,\n"
        "        np.array_equal(m['f'], ramp((200, 1500), np.float32, 0.25, -7.0)) and m['f'].dtype == np.float32,\n"
        "        str(m['note'][0]) == 'hi']\n"
        "data = open(p, 'rb').read()\n"
        "at, streams = 128, []\n"
        "while at < len(data):\n"
        "    kind, n = struct.unpack('<II', data[at:at + 8])\n"
        "    if kind == 15: streams.append(len(zlib.decompress(data[at + 8:at + 8 + n])))\n"
        "    at += 8 + (n if kind == 15 else (n + 7) // 8 * 8)\n"
        "print(same, [v[0] for v in scipy.io.whosmat(p)], len(streams))").arg(path));
    if (!out) GTEST_SKIP() << "python3-scipy is not installed";
    EXPECT_EQ(*out, QStringLiteral("[True, True, True] ['oct', 'note', 'f'] 3"));
}

TEST_F(Mat5PiecesTest, DamagedPiecesAndChecksumsAreErrors) {
    const QString path = file(QStringLiteral("v.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>({6, 300, 700}, 97.0)}});
    const QByteArray sound = readBytes(path);
    struct Case {
        const char* what;
        qsizetype at;  // the byte that is changed
    };
    // The last byte belongs to the checksum that closes the zlib stream, so there the data still
    // inflates and only the final comparison can notice. The other two positions fall inside the
    // deflate data.
    const Case cases[] = {
        {"checksum", sound.size() - 1},
        {"second piece", sound.size() / 2},
        {"last piece", sound.size() - 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = sound;
        // XOR with a nonzero value changes the byte whatever it was; writing to bytes detaches it
        // from sound, which stays whole for the next case.
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x5A);
        writeBytes(path, bytes);
        try {
            FileIO::read_mat_oct_file(path);
            ADD_FAILURE() << "a damaged file was read";
        } catch (const ValueError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("variable 'oct' has damaged compressed data")))
                << e.what();
        }
    }
}

}  // namespace
