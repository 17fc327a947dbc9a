// HDF5 files (MAT v7.3 and qvd) whose object headers lie about the size of
// an attribute's parts: libhdf5 itself would read past the message and crash
// while looking the attribute up. The readers refuse such a file, naming it
// and the reason, and the process goes on.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>
#include <QRegularExpression>

#include <hdf5.h>
#include <matio.h>

#include <sys/wait.h>

#include <cerrno>
#include <functional>

using namespace qorvex;
using fileio_test::ramp;

namespace {

class DamagedHeaderTest : public fileio_test::ScratchTest {
protected:
    // Sets the datatype and dataspace sizes of the attribute message named
    // `attribute` (the first one, in a version 1 object header) to 0xFFFF.
    void damageAttributeSizes(const QString& path, const QByteArray& attribute) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Version 1 attribute message: version, reserved, name size, datatype
        // size, dataspace size (two bytes each), then the NUL-ended name.
        const QByteArray name = attribute + '\0';
        const QByteArray head = QByteArray("\x01\x00", 2) + static_cast<char>(name.size()) + '\0';
        qsizetype sizes = -1;
        for (qsizetype i = bytes.indexOf(name); i >= 0 && sizes < 0; i = bytes.indexOf(name, i + 1))
            if (i >= 8 && bytes.mid(i - 8, 4) == head) sizes = i - 4;
        ASSERT_GE(sizes, 0) << "no attribute message named " << attribute.constData();
        bytes.replace(sizes, 4, QByteArray(4, '\xFF'));
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Expects `read` to refuse `path` with a HostError naming the file and
    // the damaged metadata.
    void expectRefused(const QString& path, const std::function<void()>& read) {
        try {
            read();
            ADD_FAILURE() << "the damaged file was read";
        } catch (const HostError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("HDF5 metadata is damaged"))) << e.what();
        }
    }
};

// Writes a small MAT v7.3 file holding one uint16 volume.
void writeMat73(const QString& path) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    ASSERT_NE(mat, nullptr);
    const ArrayPtr oct = ramp<std::uint16_t>({4, 6, 5});
    std::size_t dims[3] = {4, 6, 5};
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, dims, const_cast<std::uint16_t*>(oct->origin<std::uint16_t>()),
                                MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    Mat_Close(mat);
}

// No check program that ended is left unreaped.
bool noChildLeftUnreaped() {
    siginfo_t info{};
    const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    return (r < 0 && errno == ECHILD) || (r == 0 && info.si_pid == 0);
}

TEST_F(DamagedHeaderTest, ASoundFileIsReadAndTheDamagedHeaderIsNamed) {
    const QString path = file(QStringLiteral("checked.mat"));
    ASSERT_NO_FATAL_FAILURE(writeMat73(path));
    EXPECT_EQ(FileIO::read_mat_oct_file(path)->shape(), (Shape{4, 6, 5}));
    EXPECT_TRUE(noChildLeftUnreaped());

    damageAttributeSizes(path, "MATLAB_class");
    QString why;
    try {
        FileIO::read_mat_oct_file(path);
    } catch (const HostError& e) {
        why = e.message();
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Cannot read '.*': its HDF5 metadata is damaged: the object header at byte (\\d+) declares parts larger than itself$"))
            .match(why);
    ASSERT_TRUE(m.hasMatch()) << why.toStdString();
    // The byte named starts the version 1 header that holds the damaged message.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const qsizetype header = m.captured(1).toLongLong();
    ASSERT_LT(header, bytes.indexOf(QByteArray("MATLAB_class")));
    EXPECT_EQ(bytes.at(header), '\x01');
    EXPECT_TRUE(noChildLeftUnreaped());
}

TEST_F(DamagedHeaderTest, MatV73ClassAttributeOfDamagedSizeIsRefused) {
    const QString path = file(QStringLiteral("v73.mat"));
    ASSERT_NO_FATAL_FAILURE(writeMat73(path));
    ASSERT_EQ(FileIO::read_mat_oct_file(path)->shape(), (Shape{4, 6, 5}));
    damageAttributeSizes(path, "MATLAB_class");
    expectRefused(path, [&] { FileIO::read_mat_oct_file(path); });
    expectRefused(path, [&] { FileIO::read_mat_file(path); });
}

TEST_F(DamagedHeaderTest, QvdAttributeOfDamagedSizeIsRefused) {
    // The oldest file format, without metadata checksums, as other tools write it.
    const QString path = file(QStringLiteral("plain.qvd"));
    {
        const hid_t f = H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[1] = {6};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t ds = H5Dcreate2(f, "x", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const std::int32_t values[6] = {1, 2, 3, 4, 5, 6};
        H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const double scale = 2.5;
        const hid_t a = H5Acreate2(ds, "scale", H5T_IEEE_F64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(a, H5T_NATIVE_DOUBLE, &scale);
        H5Aclose(a);
        H5Sclose(scalar);
        H5Dclose(ds);
        H5Sclose(space);
        ASSERT_GE(H5Fclose(f), 0);
    }
    ASSERT_EQ(FileIO::read_qvd_file(path).asDict().value(QStringLiteral("x")).asArray()->shape(), (Shape{6}));
    damageAttributeSizes(path, "scale");
    expectRefused(path, [&] { FileIO::read_qvd_file(path); });
}

// A v7.3 file whose structure cannot be read says so, naming the file and
// what failed, instead of reading as a file without variables.
TEST_F(DamagedHeaderTest, AV73FileWhoseStructureCannotBeReadIsDamagedNotEmpty) {
    struct Damage {
        const char* name;
        const char* why;
        std::function<void(QByteArray&, const QString&)> apply;
    };
    const std::vector<Damage> damages = {
        {"root group B-tree", "the variable list is damaged",
         [](QByteArray& b, const QString&) {
             // Version 1 B-tree node: "TREE", type, level, entries used (2 bytes).
             const qsizetype tree = b.indexOf("TREE");
             ASSERT_GE(tree, 0);
             b[tree + 6] = 0;
         }},
        {"object header size", "variable 'oct' is damaged",
         [](QByteArray& b, const QString& path) {
             // Version 1 object header: version, reserved, message count (2
             // bytes), reference count (4), then its size (4).
             const hid_t f = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
             ASSERT_GE(f, 0);
             const hid_t fcpl = H5Fget_create_plist(f);
             hsize_t userblock = 0;
             H5Pget_userblock(fcpl, &userblock);
             H5O_info_t info{};
             const herr_t found = H5Oget_info_by_name(f, "oct", &info, H5P_DEFAULT);
             H5Pclose(fcpl);
             H5Fclose(f);
             ASSERT_GE(found, 0);
             const auto header = static_cast<qsizetype>(userblock + info.addr);
             ASSERT_EQ(b.at(header), '\x01');
             b.replace(header + 8, 4, QByteArray("\xF0\xFF\xFF\xFF", 4));
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QString path = file(QStringLiteral("structure.mat"));
        QFile::remove(path);
        ASSERT_NO_FATAL_FAILURE(writeMat73(path));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        ASSERT_NO_FATAL_FAILURE(d.apply(bytes, path));
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        for (const auto& read : std::vector<std::function<void()>>{[&] { FileIO::read_mat_file(path); },
                                                                    [&] { FileIO::read_mat_oct_file(path); }}) {
            try {
                read();
                ADD_FAILURE() << "the damaged file was read";
            } catch (const HostError& e) {
                EXPECT_TRUE(e.message().contains(path)) << e.what();
                EXPECT_TRUE(e.message().contains(QString::fromLatin1(d.why))) << e.what();
            }
        }
    }
}

}  // namespace
