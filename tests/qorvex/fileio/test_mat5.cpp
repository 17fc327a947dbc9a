// MAT v5 files that are cut short or whose headers declare more than the
// file holds must fail with an error naming the file and the variable,
// without allocating what the header claims; the arrays of sound files read
// exactly, whatever type MATLAB chose to store them in.

#include "fileio_fixture.h"
#include "mat5_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <matio.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class Mat5Test : public fileio_test::ScratchTest {
protected:
    QByteArray readBytes(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QString writeBytes(const QString& name, const QByteArray& bytes) const {
        const QString path = file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // A v5 file written by matio: a scalar "x", the uint16 volume "oct" of
    // MATLAB shape (20, 30, 40), then a text "note".
    QString writeMatio(const QString& name, bool compressed) const {
        const QString path = file(name);
        mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT5);
        EXPECT_NE(mat, nullptr);
        const auto comp = compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
        double x = 2.5;
        std::size_t one[2] = {1, 1};
        matvar_t* v = Mat_VarCreate("x", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &x, 0);
        Mat_VarWrite(mat, v, comp);
        Mat_VarFree(v);
        std::vector<std::uint16_t> data(20 * 30 * 40);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(1 + i % 6000);
        std::size_t dims[3] = {20, 30, 40};
        v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, data.data(), 0);
        Mat_VarWrite(mat, v, comp);
        Mat_VarFree(v);
        char text[] = "done";
        std::size_t tdims[2] = {1, 4};
        v = Mat_VarCreate("note", MAT_C_CHAR, MAT_T_UINT8, 2, tdims, text, 0);
        Mat_VarWrite(mat, v, comp);
        Mat_VarFree(v);
        Mat_Close(mat);
        return path;
    }

    // Expects every reader to refuse `path` naming it and variable `var`.
    void expectRefused(const QString& path, const QString& var) {
        for (int reader = 0; reader < 2; ++reader) {
            try {
                if (reader == 0) FileIO::read_mat_oct_file(path);
                else FileIO::read_mat_file(path);
                ADD_FAILURE() << "read without an error (reader " << reader << ")";
            } catch (const HostError& e) {
                EXPECT_TRUE(e.message().contains(path)) << e.what();
                EXPECT_TRUE(e.message().contains(QStringLiteral("'%1'").arg(var))) << e.what();
            }
        }
    }
};


TEST_F(Mat5Test, SoundFilesReadBack) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        const QString path = writeMatio(compressed ? QStringLiteral("z.mat") : QStringLiteral("u.mat"), compressed);
        const auto oct = FileIO::read_mat_oct_file(path);
        ASSERT_TRUE(oct);
        EXPECT_EQ(oct->shape(), (Shape{20, 30, 40}));
        EXPECT_EQ(oct->at<std::uint16_t>({3, 7, 11}), 1 + (3 + 7 * 20 + 11 * 600) % 6000);
        const ValueDict all = FileIO::read_mat_file(path);
        EXPECT_EQ(all.keys(), (QStringList{QStringLiteral("x"), QStringLiteral("oct"), QStringLiteral("note")}));
        EXPECT_EQ(all.at(QStringLiteral("x")), Value(2.5));
        EXPECT_EQ(all.at(QStringLiteral("note")), Value(QStringLiteral("done")));
    }
}

// A copy cut short anywhere inside the volume's data: an error naming the
// file and "oct", never a volume with a made-up tail.
TEST_F(Mat5Test, TruncatedFilesFailNamingTheVariable) {
    for (bool compressed : {false, true}) {
        const QByteArray bytes = readBytes(writeMatio(QStringLiteral("whole.mat"), compressed));
        const auto at = elements(bytes);
        ASSERT_EQ(at.size(), 3u);
        const qsizetype start = at[1], stop = at[2];  // the "oct" element
        for (double frac : {0.2, 0.5, 0.9, 0.999}) {
            const qsizetype cut = start + 64 + static_cast<qsizetype>((stop - start - 64) * frac);
            SCOPED_TRACE(std::string(compressed ? "compressed" : "uncompressed") + " cut at " + std::to_string(cut));
            expectRefused(writeBytes(QStringLiteral("cut.mat"), bytes.left(cut)), QStringLiteral("oct"));
        }
    }
}

// Headers whose dimensions claim far more than the file holds: refused
// before anything of the claimed size is allocated (the size cap stays at its
// default, well above the claim).
TEST_F(Mat5Test, LyingDimensionsAreRefused) {
    const std::int32_t lie[3] = {6, 6488076, 10};
    {
        QByteArray bytes = readBytes(writeMatio(QStringLiteral("u.mat"), false));
        const auto at = elements(bytes);
        std::memcpy(bytes.data() + at[1] + 32, lie, sizeof lie);  // tag, flags, dims tag, then the dimensions
        SCOPED_TRACE("uncompressed");
        expectRefused(writeBytes(QStringLiteral("lie_u.mat"), bytes), QStringLiteral("oct"));
    }
    {
        const QByteArray bytes = readBytes(writeMatio(QStringLiteral("z.mat"), true));
        const auto at = elements(bytes);
        std::uint32_t zbytes = 0;
        std::memcpy(&zbytes, bytes.constData() + at[1] + 4, 4);
        QByteArray element = inflate(bytes.mid(at[1] + 8, zbytes), 1 << 20);
        ASSERT_GT(element.size(), 48);
        std::memcpy(element.data() + 32, lie, sizeof lie);
        const QByteArray lying = bytes.left(at[1]) + compressedElement(element) + bytes.mid(at[2]);
        SCOPED_TRACE("compressed");
        expectRefused(writeBytes(QStringLiteral("lie_z.mat"), lying), QStringLiteral("oct"));
        // The same with the inner element's size claiming the lie as well.
        const std::uint32_t claimed = 6u * 6488076u * 10u * 2u + 64u;
        std::memcpy(element.data() + 4, &claimed, 4);
        const QByteArray lyingBoth = bytes.left(at[1]) + compressedElement(element) + bytes.mid(at[2]);
        expectRefused(writeBytes(QStringLiteral("lie_z2.mat"), lyingBoth), QStringLiteral("oct"));
    }
    {
        // A hand-built cell array claiming a billion cells in a few bytes.
        QByteArray body = u32s({6, 8, 1, 0}) + u32s({5, 8, 1000, 1000000}) + u32s({1, 1}) + padded("c");
        const QByteArray element = u32s({14, static_cast<std::uint32_t>(body.size())}) + body;
        SCOPED_TRACE("cells");
        const QString path = writeBytes(QStringLiteral("cells.mat"), header() + element);
        EXPECT_THROW(FileIO::read_mat_file(path), ValueError);
        const QString zpath = writeBytes(QStringLiteral("zcells.mat"), header() + compressedElement(element));
        EXPECT_THROW(FileIO::read_mat_file(zpath), ValueError);
    }
}

// What zlib makes of a whole stream: "" when it inflates to its end and
// matches its checksum, else zlib's complaint.
std::string zlibVerdict(const QByteArray& z) {
    z_stream zs{};
    inflateInit(&zs);
    std::vector<Bytef> out(1 << 20);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.constData()));
    zs.avail_in = static_cast<uInt>(z.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const std::string verdict = rc == Z_STREAM_END ? "" : zs.msg ? zs.msg : "no end";
    inflateEnd(&zs);
    return verdict;
}

// A compressed element is read only when its stream inflates to its end and
// matches its Adler-32: a flipped bit that still inflates, a changed
// checksum, a stream without its checksum or without its final block are
// refused naming the variable, whichever reader reads it (the volume read in
// order, the text checked when the file is opened).
TEST_F(Mat5Test, CompressedStreamsThatFailTheirChecksumOrNeverEndAreRefused) {
    const QByteArray clean = readBytes(writeMatio(QStringLiteral("z.mat"), true));
    const auto at = elements(clean);
    ASSERT_EQ(at.size(), 3u);
    auto stream = [&](std::size_t e) { return clean.mid(at[e] + 8, (e + 1 < at.size() ? at[e + 1] : clean.size()) - at[e] - 8); };
    auto withStream = [&](std::size_t e, const QByteArray& z) {
        return clean.left(at[e]) + u32s({15, static_cast<std::uint32_t>(z.size())}) + z +
               (e + 1 < at.size() ? clean.mid(at[e + 1]) : QByteArray());
    };
    // The first bit in the second half of the volume's stream whose flip
    // still inflates, to data that fails the checksum.
    const QByteArray oct = stream(1);
    QByteArray flipped;
    for (qsizetype bit = oct.size() * 4; bit < (oct.size() - 4) * 8 && flipped.isEmpty(); ++bit) {
        QByteArray z = oct;
        z[bit / 8] = static_cast<char>(z[bit / 8] ^ (1 << (bit % 8)));
        if (zlibVerdict(z) == "incorrect data check") flipped = z;
    }
    ASSERT_FALSE(flipped.isEmpty());
    auto checksumChanged = [&](std::size_t e) {
        QByteArray z = stream(e);
        z[z.size() - 1] = static_cast<char>(z[z.size() - 1] ^ 1);
        return z;
    };
    // The same element deflated again, flushed but never finished.
    auto neverEnding = [&](std::size_t e) {
        const QByteArray element = inflate(stream(e), 1 << 20);
        z_stream zs{};
        deflateInit(&zs, Z_DEFAULT_COMPRESSION);
        QByteArray z(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(element.size())) + 64), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(element.constData()));
        zs.avail_in = static_cast<uInt>(element.size());
        zs.next_out = reinterpret_cast<Bytef*>(z.data());
        zs.avail_out = static_cast<uInt>(z.size());
        deflate(&zs, Z_SYNC_FLUSH);
        z.truncate(static_cast<qsizetype>(zs.total_out));
        deflateEnd(&zs);
        return z;
    };
    const struct {
        const char* what;
        std::size_t element;
        QByteArray stream;
        const char* says;
    } cases[] = {
        {"volume: a bit flipped", 1, flipped, "has damaged compressed data (incorrect data check)"},
        {"volume: checksum changed", 1, checksumChanged(1), "has damaged compressed data (incorrect data check)"},
        {"volume: checksum cut off", 1, oct.left(oct.size() - 4), "never reaches its end"},
        {"volume: no final block", 1, neverEnding(1), "never reaches its end"},
        {"text: checksum changed", 2, checksumChanged(2), "has damaged compressed data (incorrect data check)"},
        {"text: no final block", 2, neverEnding(2), "never reaches its end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString var = c.element == 1 ? QStringLiteral("oct") : QStringLiteral("note");
        const QString path = writeBytes(QStringLiteral("damaged.mat"), withStream(c.element, c.stream));
        expectRefused(path, var);
        try {
            FileIO::read_mat_file(path);
        } catch (const HostError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.says))) << e.what();
        }
    }
    // The clean streams, rewritten the same way, still read.
    const QString same = writeBytes(QStringLiteral("same.mat"), withStream(2, stream(2)));
    EXPECT_EQ(FileIO::read_mat_file(same).at(QStringLiteral("note")), Value(QStringLiteral("done")));
}

// MATLAB stores an array in the smallest type that holds its values: the
// class decides the element type read back.
TEST_F(Mat5Test, ArraysStoredInAnotherTypeReadAsTheirClass) {
    QByteArray small;
    for (int i = 0; i < 6; ++i) small.append(static_cast<char>(i * 40));
    QByteArray shorts;
    for (std::int16_t v : {-300, 5, 7, -2}) shorts.append(reinterpret_cast<const char*>(&v), 2);
    const QByteArray dbl = matrixElement(6, 0, {2, 3}, "d", 2, small);          // double stored as uint8
    const QByteArray i32 = matrixElement(12, 0, {4, 1}, "i", 3, shorts);        // int32 stored as int16
    const QByteArray flags = matrixElement(9, 0x02, {1, 6}, "b", 2, small);     // logical
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        QByteArray bytes = header();
        for (const auto& e : {dbl, i32, flags}) bytes += compressed ? compressedElement(e) : e;
        const ValueDict vars = FileIO::read_mat_file(writeBytes(QStringLiteral("t.mat"), bytes));
        const auto& d = vars.at(QStringLiteral("d")).asArray();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->dtype(), DType::Float64);
        EXPECT_EQ(d->shape(), (Shape{2, 3}));
        EXPECT_EQ(d->toVector<double>(), (std::vector<double>{0, 80, 160, 40, 120, 200}));  // column-major in the file
        const auto& i = vars.at(QStringLiteral("i")).asArray();
        ASSERT_TRUE(i);
        EXPECT_EQ(i->dtype(), DType::Int32);
        EXPECT_EQ(i->toVector<int>(), (std::vector<int>{-300, 5, 7, -2}));
        const auto& b = vars.at(QStringLiteral("b")).asArray();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->dtype(), DType::Bool);
        EXPECT_EQ(b->toVector<int>(), (std::vector<int>{0, 1, 1, 1, 1, 1}));
        // Data shorter than the dimensions declare.
        QByteArray shortData = header() + matrixElement(6, 0, {3, 3}, "d", 2, small);
        if (compressed) shortData = header() + compressedElement(matrixElement(6, 0, {3, 3}, "d", 2, small));
        const QString bad = writeBytes(QStringLiteral("short.mat"), shortData);
        try {
            FileIO::read_mat_file(bad);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("'d'"))) << e.what();
        }
    }
}

// MATLAB class objects (strings, tables) are opaque elements without
// dimensions: skipped, while the file's other variables read.
TEST_F(Mat5Test, OpaqueObjectsAreSkipped) {
    QByteArray metadata;
    for (std::uint32_t w : {0xDD000000u, 2u, 1u, 1u, 1u, 1u}) metadata.append(reinterpret_cast<const char*>(&w), 4);
    QByteArray body = u32s({6, 8, 17, 0}) + u32s({1, 1}) + padded("s") + u32s({1, 4}) + padded("MCOS") + u32s({1, 6}) +
                      padded("string") + matrixElement(13, 0, {6, 1}, "", 6, metadata);
    const QByteArray opaque = u32s({14, static_cast<std::uint32_t>(body.size())}) + body;
    QByteArray twoDoubles;
    for (double v : {1.5, -2.0}) twoDoubles.append(reinterpret_cast<const char*>(&v), 8);
    const QString path = writeBytes(QStringLiteral("obj.mat"), header() + opaque + matrixElement(6, 0, {1, 2}, "d", 9, twoDoubles));
    const ValueDict vars = FileIO::read_mat_file(path);
    EXPECT_EQ(vars.keys(), (QStringList{QStringLiteral("d")}));
    EXPECT_EQ(vars.at(QStringLiteral("d")).asArray()->toVector<double>(), (std::vector<double>{1.5, -2.0}));
}


// Our writer's file of an OCT and an OCTA volume of different shapes, with
// the "oct" element damaged in its header: refused naming "oct" whenever the
// name itself survived, and never read as the OCTA volume.
TEST_F(Mat5Test, DamagedOctHeaderIsRefusedNotTakenForTheOcta) {
    const QString path = file(QStringLiteral("pair.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>({4, 6, 5})},
                                           {QStringLiteral("octa"), ramp<float>({3, 6, 5})}});
    const QByteArray clean = readBytes(path);
    const auto at = elements(clean);
    ASSERT_EQ(at.size(), 2u);
    std::uint32_t zbytes = 0;
    std::memcpy(&zbytes, clean.constData() + at[0] + 4, 4);
    const QByteArray element = inflate(clean.mid(at[0] + 8, zbytes), 1 << 16);
    ASSERT_GT(element.size(), 64);
    // The inner element: tag (0), flags tag and words (8), dims tag (24) and
    // extents (32), name as a small element (48), data tag (56).
    auto withInner = [&](qsizetype offset, std::uint32_t word) {
        QByteArray e = element;
        std::memcpy(e.data() + offset, &word, 4);
        return clean.left(at[0]) + compressedElement(e) + clean.mid(at[1]);
    };
    auto withOuterType = [&](std::uint32_t type) {
        QByteArray b = clean;
        std::memcpy(b.data() + at[0], &type, 4);
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        bool nameKept;
    };
    const std::vector<Case> cases{
        {"element type 15 -> 7", withOuterType(7), true},
        {"element type 15 -> 0", withOuterType(0), true},
        {"unknown class", withInner(16, 0xFF), true},
        {"flags of another type", withInner(8, 9), true},
        {"extent grown", withInner(32, 8), true},
        {"extent shrunk", withInner(32, 2), true},
        {"data tag of another type", withInner(56, 12), true},
        {"data shorter than declared", withInner(60, 40), true},
        {"empty name", withInner(48, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString damaged = writeBytes(QStringLiteral("damaged.mat"), c.bytes);
        if (c.nameKept) {
            expectRefused(damaged, QStringLiteral("oct"));
            continue;
        }
        EXPECT_THROW(FileIO::read_mat_oct_file(damaged), HostError);
    }
}

TEST_F(Mat5Test, EmptyAndHeaderOnlyFilesAreErrors) {
    const QString empty = writeBytes(QStringLiteral("empty.mat"), {});
    const QString headerOnly = writeBytes(QStringLiteral("header.mat"), header());
    QByteArray v73Header = header();
    v73Header[124] = 0x00;
    v73Header[125] = 0x02;
    const QString v73 = writeBytes(QStringLiteral("v73.mat"), v73Header + QByteArray(384, '\0'));
    for (const QString& path : {empty, headerOnly, v73}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(FileIO::read_mat_file(path), HostError);
        EXPECT_THROW(FileIO::read_mat_oct_file(path), HostError);
    }
}

namespace {

// Resident memory this process added at its peak since the last reset, in bytes.
double peakGrowth(double before) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0 - before;
    return 0.0;
}

double residentBytes() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
    refs.close();
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0.0;
}

}  // namespace

// A 1x1 variable (a number, and a structure holding one) whose compressed
// element declares 4 GiB and really inflates to 64 MB of zeros after the
// array: read from the bytes the array needs, the zeros inflated only on the
// way to the stream's end and its checksum, never held.
TEST_F(Mat5Test, DeclaredInflatedSizeBeyondTheArrayIsNeverHeld) {
    QByteArray number(8, '\0');
    const double x = 2.5;
    std::memcpy(number.data(), &x, 8);
    const QByteArray scalar = matrixElement(6, 0, {1, 1}, "x", 9, number);
    QByteArray field = matrixElement(6, 0, {1, 1}, "", 9, number);
    QByteArray body = u32s({6, 8, 2, 0}) + u32s({5, 8, 1, 1}) + u32s({1, 1}) + padded("s") + u32s({5 | (4 << 16), 2}) +
                      u32s({1, 2}) + padded("a") + field;
    const QByteArray structure = u32s({14, static_cast<std::uint32_t>(body.size())}) + body;
    const QByteArray zeros(64 << 20, '\0');
    for (const QByteArray& element : {scalar, structure}) {
        QByteArray bomb = element + zeros;
        const std::uint32_t declared = 0xFFFFFFF0u;
        std::memcpy(bomb.data() + 4, &declared, 4);
        const QString path = writeBytes(QStringLiteral("bomb.mat"), header() + compressedElement(bomb));
        const double before = residentBytes();
        const ValueDict vars = FileIO::read_mat_file(path);
        EXPECT_LT(peakGrowth(before), 32.0 * (1 << 20));
        ASSERT_EQ(vars.size(), 1);
        const Value& v = vars.valueAt(0);
        EXPECT_EQ(v.isDict() ? v.asDict().at(QStringLiteral("a")) : v, Value(2.5));
    }
}

}  // namespace
