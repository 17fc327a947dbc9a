// HDF5 files in the oldest format (version 1 chunk B-trees, no metadata
// checksums), as MATLAB and h5py write them, whose chunk index, datatype or
// filter message lies: libhdf5 would hand back fill values, misread bits or
// compressed bytes as data. The readers refuse each, naming the file, the
// variable and what is wrong; the clean file reads as written.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/qvd_layout.h"

#include <QFile>

#include <hdf5.h>
#include <matio.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace qorvex;
using fileio_test::bytesOf;
using fileio_test::ramp;
using fileio_test::writeBytes;

namespace {

// A MAT v7.3 file (as matio writes it: deflated chunks of 64 x 16 x 4 in
// HDF5's axis order) holding the 40 x 30 x 64 uint16 volume 'oct': 20 chunks.
void writeMat73(const QString& path) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    ASSERT_NE(mat, nullptr);
    const auto oct = ramp<std::uint16_t>({40, 30, 64}, 3.0, 1.0)->toVector<std::uint16_t>();
    std::vector<std::uint16_t> columns(oct.size());  // MATLAB's order
    for (std::size_t f = 0; f < 40; ++f)
        for (std::size_t r = 0; r < 30; ++r)
            for (std::size_t a = 0; a < 64; ++a) columns[f + 40 * (r + 30 * a)] = oct[(f * 30 + r) * 64 + a];
    std::size_t dims[3] = {40, 30, 64};
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, columns.data(), MAT_F_DONT_COPY_DATA);
    ASSERT_EQ(Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB), 0);
    Mat_VarFree(v);
    Mat_Close(mat);
}

// Boundary depths between 100 and 300.
std::vector<double> depths() {
    std::vector<double> v(40 * 6);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 100 + 200 * std::abs(std::fmod(std::sin(static_cast<double>(i)) * 43758.5453, 1.0));
    return v;
}

// A qvd file written by plain HDF5 in its oldest format: boundary depths
// 'curve', float64 of 40 x 6 in deflated chunks of 36 x 6, the first stored
// as it is (as HDF5's optional deflate keeps a chunk it cannot shrink). The
// chunks then hold more bytes than the extents, as unfiltered ones would.
void writeQvd(const QString& path) {
    const hid_t f = H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[2] = {40, 6}, chunk[2] = {36, 6};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 2, chunk);
    H5Pset_deflate(dcpl, 4);
    const hid_t ds = H5Dcreate2(f, "curve", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, depths().data());
    const hsize_t first[2] = {0, 0};
    H5Dwrite_chunk(ds, H5P_DEFAULT, 1, first, 36 * 6 * sizeof(double), depths().data());
    const hid_t root = H5Gopen2(f, "/", H5P_DEFAULT);
    qvd::writeTextAttribute(root, "qorvex_format", QStringLiteral("qvd"));
    qvd::writeStringListAttribute(root, "qorvex_keys", {QStringLiteral("curve")});
    qvd::writeStringListAttribute(root, "qorvex_kinds", {QStringLiteral("array")});
    H5Gclose(root);
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    ASSERT_GE(H5Fclose(f), 0);
}

// ---- damage, each to the first place of its kind; false when not found ----

// Version 1 B-tree node of raw data chunks (signature, type 1, level 0),
// then key 0, child 0, key 1, ...: a key is the chunk's stored size and
// filter mask (4 bytes each) and its offset, 8 bytes per axis and one more.
constexpr qsizetype kNodeHeader = 24;
qsizetype chunkLeaf(const QByteArray& b) {
    for (qsizetype i = b.indexOf("TREE"); i >= 0; i = b.indexOf("TREE", i + 1))
        if (b[i + 4] == 1 && b[i + 5] == 0) return i;
    return -1;
}
qsizetype keyBytes(int rank) { return 8 + 8 * (rank + 1); }

bool flipKeyBit(QByteArray& b, int rank) {
    const qsizetype node = chunkLeaf(b);
    if (node < 0) return false;
    // Bit 6 of key 1's offset along the first axis.
    const qsizetype at = node + kNodeHeader + keyBytes(rank) + 8 + 8;
    b[at] = static_cast<char>(b[at] ^ 0x40);
    return true;
}

bool childAddressUndefined(QByteArray& b, int rank) {
    const qsizetype node = chunkLeaf(b);
    if (node < 0) return false;
    const qsizetype child1 = node + kNodeHeader + 2 * keyBytes(rank) + 8;
    b.replace(child1, 8, QByteArray(8, '\xFF'));
    return true;
}

bool deflateSkipped(QByteArray& b, int rank) {
    const qsizetype node = chunkLeaf(b);
    if (node < 0) return false;
    // Key 1's filter mask: every filter skipped for a deflated chunk.
    b.replace(node + kNodeHeader + keyBytes(rank) + 8 + 4, 4, QByteArray(4, '\xFF'));
    return true;
}

// Version 1 datatype messages: class and version, three bytes of class
// bits, the size (4 bytes), then the bit offset and precision (2 bytes
// each); floating point goes on with the exponent's and mantissa's places.
const QByteArray kUInt16Type("\x10\x00\x00\x00\x02\x00\x00\x00\x00\x00\x10\x00", 12);
const QByteArray kFloat64Type("\x11\x20\x3f\x00\x08\x00\x00\x00\x00\x00\x40\x00\x34\x0b\x00\x34", 16);

bool garbleType(QByteArray& b, int) {
    if (const qsizetype at = b.indexOf(kUInt16Type); at >= 0) {
        b.replace(at + 8, 4, QByteArray("\x0b\x00\x0d\x00", 4));  // 13 bits from bit 11 of 16
        return true;
    }
    if (const qsizetype at = b.indexOf(kFloat64Type); at >= 0) {
        b[at + 13] = 0x1b;  // an exponent of 27 bits
        return true;
    }
    return false;
}

// Version 1 filter pipeline message holding deflate: version 1, one filter,
// six reserved bytes, then the filter's id; its message header (type 0x000B)
// lies 8 bytes before.
qsizetype deflatePipeline(const QByteArray& b) {
    const QByteArray body("\x01\x01\x00\x00\x00\x00\x00\x00\x01\x00", 10);
    for (qsizetype i = b.indexOf(body); i >= 0; i = b.indexOf(body, i + 1))
        if (i >= 8 && b[i - 8] == 0x0B && b[i - 7] == 0) return i;
    return -1;
}

bool pipelineRetypedNil(QByteArray& b, int) {
    const qsizetype at = deflatePipeline(b);
    if (at < 0) return false;
    b[at - 8] = 0;  // a NIL message: the chunks now read as unfiltered
    return true;
}

bool filterRetyped(QByteArray& b, int) {
    const qsizetype at = deflatePipeline(b);
    if (at < 0) return false;
    b[at + 8] = 6;  // scale-offset instead of deflate
    return true;
}

struct Fixture {
    const char* name;
    const char* variable;
    int rank;
    std::function<void(const QString&)> write;
    std::function<std::vector<double>(const QString&)> read;  // the values read
    std::vector<double> clean;
};

std::vector<Fixture> fixtures() {
    return {
        {"MAT v7.3", "oct", 3, writeMat73,
         [](const QString& p) { return FileIO::read_mat_oct_file(p)->toVector<double>(); },
         ramp<std::uint16_t>({40, 30, 64}, 3.0, 1.0)->toVector<double>()},
        {"qvd", "curve", 2, writeQvd,
         [](const QString& p) { return FileIO::read_qvd_file(p).asDict().value(QStringLiteral("curve")).asArray()->toVector<double>(); },
         depths()},
    };
}

class LyingHdf5Data : public fileio_test::ScratchTest {
protected:
    struct Damage {
        const char* name;
        bool (*apply)(QByteArray&, int rank);
        const char* says;  // in the refusal
    };

    void expectRefused(const std::vector<Fixture>& files, const std::vector<Damage>& damages) {
        for (const Fixture& fx : files) {
            const QString path = file(QStringLiteral("lying"));
            ASSERT_NO_FATAL_FAILURE(fx.write(path));
            ASSERT_EQ(fx.read(path), fx.clean) << fx.name;
            const QByteArray clean = bytesOf(path);
            for (const Damage& d : damages) {
                SCOPED_TRACE(std::string(fx.name) + ", " + d.name);
                QByteArray bytes = clean;
                ASSERT_TRUE(d.apply(bytes, fx.rank));
                ASSERT_NO_FATAL_FAILURE(writeBytes(path, bytes));
                try {
                    const auto values = fx.read(path);
                    ADD_FAILURE() << "read " << (values == fx.clean ? "as the clean data" : "as other data");
                } catch (const HostError& e) {
                    EXPECT_TRUE(e.message().contains(path)) << e.what();
                    EXPECT_TRUE(e.message().contains(QStringLiteral("'%1'").arg(QLatin1String(fx.variable)))) << e.what();
                    EXPECT_TRUE(e.message().contains(QLatin1String(d.says))) << e.what();
                }
            }
        }
    }
};

TEST_F(LyingHdf5Data, ChunksTheIndexLostAreRefusedAsMissing) {
    expectRefused(fixtures(), {{"a bit of a B-tree key flipped", flipKeyBit, "is missing"},
                               {"a B-tree child address of 2^64-1", childAddressUndefined, "is missing"}});
}

TEST_F(LyingHdf5Data, TypesAndFiltersThatCannotDescribeTheDataAreRefused) {
    expectRefused(fixtures(), {{"bit offset and precision garbled", garbleType, "element type"},
                               {"a deflated chunk's filter mask skipping deflate", deflateSkipped, "cannot hold its"}});
    // Boundary depths whose chunks hold deflated bytes: read as float64 they
    // would be values up to 1e300 and more.
    expectRefused({fixtures()[1]}, {{"filter message retyped", pipelineRetypedNil, "cannot hold their"},
                                    {"deflate's id changed", filterRetyped, "unsupported filter (6)"}});
}

}  // namespace
