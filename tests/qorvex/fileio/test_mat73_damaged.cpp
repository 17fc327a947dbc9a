// MAT v7.3 files damaged where libhdf5 notices nothing (their object headers
// carry no checksums): a chunk read without the filter that made it, a
// variable whose class attribute is damaged, a group whose links or a header
// whose messages are lost. Each is refused naming the file and the damaged
// variable; none comes back with a variable, field or volume left out.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <matio.h>

#include <cstring>
#include <functional>

using namespace qorvex;
using fileio_test::ramp;

namespace {

// Little-endian unsigned integer of `bytes` bytes at `at`.
std::uint64_t le(const QByteArray& b, qsizetype at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// A message of a version 1 object header: where its type and its data lie.
struct V1Message {
    int type;
    qsizetype typeAt, data, size;
};

// The messages of the version 1 object header at `address` (an HDF5
// address: after the 512-byte user block), in every chunk it continues in.
std::vector<V1Message> v1Messages(const QByteArray& b, std::uint64_t address) {
    constexpr qsizetype kBase = 512;
    std::vector<V1Message> out;
    const qsizetype header = kBase + static_cast<qsizetype>(address);
    std::vector<std::pair<qsizetype, qsizetype>> chunks{{header + 16, static_cast<qsizetype>(le(b, header + 8, 4))}};
    for (std::size_t c = 0; c < chunks.size(); ++c)
        for (qsizetype at = chunks[c].first; at + 8 <= chunks[c].first + chunks[c].second;) {
            const auto type = static_cast<int>(le(b, at, 2));
            const auto size = static_cast<qsizetype>(le(b, at + 2, 2));
            out.push_back({type, at, at + 8, size});
            if (type == 0x10) chunks.emplace_back(kBase + static_cast<qsizetype>(le(b, at + 8, 8)), static_cast<qsizetype>(le(b, at + 16, 8)));
            at += 8 + size;
        }
    return out;
}

// The address of the object `name` of the root group, from its symbol table
// (a B-tree node of one leaf, as small files have).
std::uint64_t objectAddress(const QByteArray& b, const QByteArray& name) {
    constexpr qsizetype kBase = 512;
    const std::uint64_t rootHeader = le(b, kBase + 64, 8);
    for (const V1Message& m : v1Messages(b, rootHeader)) {
        if (m.type != 0x11) continue;
        const qsizetype tree = kBase + static_cast<qsizetype>(le(b, m.data, 8));
        const qsizetype heap = kBase + static_cast<qsizetype>(le(b, m.data + 8, 8));
        const qsizetype names = kBase + static_cast<qsizetype>(le(b, heap + 24, 8));
        const qsizetype leaf = kBase + static_cast<qsizetype>(le(b, tree + 24 + 8, 8));  // first child of the node
        const auto entries = static_cast<int>(le(b, leaf + 6, 2));
        for (int e = 0; e < entries; ++e) {
            const qsizetype entry = leaf + 8 + 40 * e;
            if (b.mid(names + static_cast<qsizetype>(le(b, entry, 8)), name.size() + 1) == name + '\0') return le(b, entry + 8, 8);
        }
    }
    ADD_FAILURE() << "no object " << name.constData();
    return 0;
}

class Mat73DamageTest : public fileio_test::ScratchTest {
protected:
    // A v7.3 file as MATLAB's readers meet it: the volumes "oct" and "octa"
    // (uint16, MATLAB shape (4, 6, 5), deflated in chunks), a "curve"
    // struct of three boundaries and nine scalars: twelve variables.
    QString writeClean() {
        const QString path = file(QStringLiteral("clean.mat"));
        mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
        EXPECT_NE(mat, nullptr);
        const ArrayPtr volume = ramp<std::uint16_t>({4, 6, 5});
        std::size_t dims[3] = {4, 6, 5};
        for (const char* name : {"oct", "octa"}) {
            matvar_t* v = Mat_VarCreate(name, MAT_C_UINT16, MAT_T_UINT16, 3, dims, const_cast<std::uint16_t*>(volume->origin<std::uint16_t>()),
                                        MAT_F_DONT_COPY_DATA);
            Mat_VarWrite(mat, v, MAT_COMPRESSION_ZLIB);
            Mat_VarFree(v);
        }
        const char* fields[] = {"ILM", "RPE", "BM"};
        std::size_t one[2] = {1, 1}, boundary[2] = {5, 4};
        matvar_t* curve = Mat_VarCreateStruct("curve", 2, one, fields, 3);
        std::vector<std::vector<double>> rows(3);
        for (std::size_t f = 0; f < 3; ++f) {
            rows[f].assign(20, 10.0 * static_cast<double>(f + 1));
            Mat_VarSetStructFieldByName(curve, fields[f], 0,
                                        Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, boundary, rows[f].data(), MAT_F_DONT_COPY_DATA));
        }
        Mat_VarWrite(mat, curve, MAT_COMPRESSION_NONE);
        Mat_VarFree(curve);
        for (int k = 1; k <= 9; ++k) {
            double x = k;
            const QByteArray name = "s" + QByteArray::number(k);
            matvar_t* v = Mat_VarCreate(name.constData(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &x, 0);
            Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
            Mat_VarFree(v);
        }
        Mat_Close(mat);
        return path;
    }
};

// The reads of a file: the whole file, its OCT volume, its OCTA volume.
enum Read { Whole = 1, Oct = 2, Octa = 4 };

struct Damage {
    const char* name;
    std::function<void(QByteArray&)> apply;
    int refusedBy;        // the reads that meet the damage (Read bits)
    const char* message;  // in the refusal
};

// Message `type` of the object `object`, as found in the clean file.
V1Message messageOf(const QByteArray& b, const QByteArray& object, int type) {
    for (const V1Message& m : v1Messages(b, objectAddress(b, object)))
        if (m.type == type) return m;
    ADD_FAILURE() << "no message " << type << " in " << object.constData();
    return {};
}

// The attribute message of `object` holding `text`.
V1Message attributeOf(const QByteArray& b, const QByteArray& object, const QByteArray& text) {
    for (const V1Message& m : v1Messages(b, objectAddress(b, object)))
        if (m.type == 0x0C && b.mid(m.data, m.size).contains(text)) return m;
    ADD_FAILURE() << "no attribute " << text.constData() << " in " << object.constData();
    return {};
}

void put(QByteArray& b, qsizetype at, const QByteArray& bytes) { b.replace(at, bytes.size(), bytes); }

TEST_F(Mat73DamageTest, DamagedPartsAreRefusedNamingThem) {
    const QString clean = writeClean();
    const QByteArray bytes = fileio_test::bytesOf(clean);
    {
        const ValueDict vars = FileIO::read_mat_file(clean);
        EXPECT_EQ(vars.size(), 12);
        EXPECT_EQ(vars.at(QStringLiteral("curve")).asDict().keys(), (QStringList{"ILM", "RPE", "BM"}));
        EXPECT_EQ(FileIO::read_mat_octa_file(clean)->shape(), (Shape{4, 6, 5}));
    }
    auto className = [](const char* object, const char* from, const char* to) {
        return [=](QByteArray& b) {
            const V1Message m = attributeOf(b, object, from);
            put(b, b.indexOf(from, m.data), to);
        };
    };
    // A link of the struct "curve" renamed in its local heap: its
    // MATLAB_fields still names the field.
    auto fieldLink = [](QByteArray& b) {
        const V1Message table = messageOf(b, "curve", 0x11);
        const qsizetype heap = 512 + static_cast<qsizetype>(le(b, table.data + 8, 8));
        const qsizetype names = 512 + static_cast<qsizetype>(le(b, heap + 24, 8));
        const qsizetype at = b.indexOf(QByteArray("RPE\0", 4), names);
        ASSERT_GT(at, 0);
        ASSERT_LT(at, names + static_cast<qsizetype>(le(b, heap + 8, 8)));
        b[at + 2] = 'X';
    };
    const Damage cases[] = {
        {"octa's filter pipeline retyped to NIL", [](QByteArray& b) { put(b, messageOf(b, "octa", 0x0B).typeAt, QByteArray(2, '\0')); },
         Whole | Octa, "variable 'octa'"},
        {"octa's class attribute renamed", className("octa", "MATLAB_class", "MATLAB_clasZ"), Whole | Octa,
         "variable 'octa' is damaged: its MATLAB_class attribute is missing"},
        {"octa's class value damaged", className("octa", "uint16", "uint1\x07"), Whole | Octa,
         "variable 'octa' is damaged: its MATLAB_class attribute names no MATLAB class"},
        {"oct's class value damaged", className("oct", "uint16", "vint16"), Whole | Oct,
         "variable 'oct' is damaged: its MATLAB_class attribute names no MATLAB class ('vint16')"},
        {"curve's continuation retyped to NIL", [](QByteArray& b) { put(b, messageOf(b, "curve", 0x10).typeAt, QByteArray(2, '\0')); },
         Whole, "damaged"},
        {"a field of curve lost its link", fieldLink, Whole, "variable 'curve' is damaged: its field 'curve.RPE' is missing"},
        {"no 'oct', and the header of 'octa' of a huge size", [](QByteArray& b) {
             const qsizetype header = 512 + static_cast<qsizetype>(objectAddress(b, "octa"));
             for (const V1Message& m : v1Messages(b, le(b, 512 + 64, 8))) {
                 if (m.type != 0x11) continue;
                 const qsizetype heap = 512 + static_cast<qsizetype>(le(b, m.data + 8, 8));
                 b[b.indexOf(QByteArray("oct\0", 4), 512 + static_cast<qsizetype>(le(b, heap + 24, 8))) + 2] = 'X';
             }
             put(b, header + 8, QByteArray(4, '\xFF'));
         }, Whole | Oct | Octa, "'octa'"},
        {"root's symbol table heap undefined", [](QByteArray& b) {
             for (const V1Message& m : v1Messages(b, le(b, 512 + 64, 8)))
                 if (m.type == 0x11) put(b, m.data + 8, QByteArray(8, '\xFF'));
         }, Whole | Oct | Octa, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = bytes;
        c.apply(damaged);
        const QString path = file(QStringLiteral("damaged.mat"));
        fileio_test::writeBytes(path, damaged);
        const std::pair<Read, std::function<QString()>> reads[] = {
            {Whole, [&] { return FileIO::read_mat_file(path).keys().join(QLatin1Char(',')); }},
            {Oct, [&] { return FileIO::read_mat_oct_file(path) ? QStringLiteral("an OCT volume") : QStringLiteral("no OCT volume"); }},
            {Octa, [&] { return FileIO::read_mat_octa_file(path) ? QStringLiteral("an OCTA volume") : QStringLiteral("no OCTA volume"); }},
        };
        for (const auto& [kind, read] : reads) {
            if (!(c.refusedBy & kind)) continue;
            try {
                ADD_FAILURE() << "read as " << read().toStdString();
            } catch (const std::exception& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.message))) << e.what();
            }
        }
    }
}

}  // namespace
