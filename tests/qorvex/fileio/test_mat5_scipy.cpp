// v5 MAT files written by scipy, with arrays of every class, shape and
// storage (small elements packed into their tags, compressed or not), read
// back as scipy reads them; and a struct field whose damage is named.

#include "fileio_fixture.h"
#include "mat5_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qorvex;

namespace {

// Compares the MAT reader with scipy's own reading, then tests one damaged file built byte by
// byte. A Python script writes the files into the scratch directory and prints a JSON report with
// one table of variables per file. The compare function walks each entry together with the value
// FileIO read, calls itself for struct fields and list items, and collects mismatches in a list,
// so that one run can show more than the first. The second test needs no Python.
class Mat5ScipyTest : public fileio_test::ScratchTest {};

// Where `got` differs from scipy's reading `want` (see scipy_mat_table.py),
// as "where: how" lines.
void compare(const Value& got, const QJsonObject& want, const QString& where, QStringList& wrong) {
    auto differs = [&](const QString& how) { wrong << where + QStringLiteral(": ") + how; };
    if (want.contains(QStringLiteral("text"))) {
        const QString text = want[QStringLiteral("text")].toString();
        // An empty text may also come back as a null value; other texts must match exactly.
        if (!(got.isText() && got.asText() == text) && !(text.isEmpty() && got.isNull())) differs(QStringLiteral("not the text '%1' but %2").arg(text, got.isText() ? got.asText() : QStringLiteral("no text")));
        return;
    }
    if (want.contains(QStringLiteral("fields"))) {
        const QJsonObject fields = want[QStringLiteral("fields")].toObject();
        // With the counts equal, finding each wanted name below also rules out an extra field.
        if (!got.isDict() || got.asDict().size() != fields.size()) return differs(QStringLiteral("not a struct of %1 fields").arg(fields.size()));
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const Value* field = got.asDict().find(it.key());
            if (!field) differs(QStringLiteral("no field '%1'").arg(it.key()));
            else compare(*field, it.value().toObject(), where + QLatin1Char('.') + it.key(), wrong);
        }
        return;
    }
    if (want.contains(QStringLiteral("items"))) {
        const QJsonArray items = want[QStringLiteral("items")].toArray();
        if (!got.isList() || got.asList().size() != static_cast<std::size_t>(items.size()))
            return differs(QStringLiteral("not a list of %1 items").arg(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i)
            compare(got.asList()[static_cast<std::size_t>(i)], items[i].toObject(), where + QStringLiteral("{%1}").arg(i + 1), wrong);
        return;
    }
    Shape shape;
    for (const auto d : want[QStringLiteral("shape")].toArray()) shape.push_back(d.toInteger());
    std::vector<double> values;
    for (const auto x : want[QStringLiteral("values")].toArray()) values.push_back(x.toDouble());
    if (got.isNumber()) {
        // Comparing with a one-element vector checks count and value at once: wanted values 2 and
        // 3 differ from a scalar 2. The wanted shape is not looked at here.
        if (values != std::vector<double>{got.toDouble()}) differs(QStringLiteral("the scalar %1").arg(got.toDouble()));
        return;
    }
    if (!got.isArray() || !got.asArray()) return differs(QStringLiteral("not an array"));
    const ArrayPtr& a = got.asArray();
    // Shape goes first, since {2, 3} and {3, 2} can hold the same six values. The values are then
    // compared as doubles, so the element type is not checked.
    if (a->shape() != shape) return differs(QStringLiteral("shape %1").arg(a->shapeText()));
    if (a->astype(DType::Float64)->toVector<double>() != values) differs(QStringLiteral("other values"));
}

TEST_F(Mat5ScipyTest, EveryClassShapeAndStorageReadsAsScipyReadsIt) {
    const auto out = fileio_test::runPythonScript(QStringLiteral("scipy.io"),
                                                  QStringLiteral(FILEIO_TEST_DIR "/scipy_mat_table.py"), {m_dir.path()});
    if (!out) GTEST_SKIP() << "python3-scipy is not installed";
    const QJsonObject report = QJsonDocument::fromJson(out->toUtf8()).object();
    // Output that is not valid JSON gives an empty object, and the loop below would then pass
    // without reading anything.
    ASSERT_EQ(report.size(), 3) << out->toStdString();
    for (auto f = report.begin(); f != report.end(); ++f) {
        const QString path = file(f.key());
        ValueDict vars;
        ASSERT_NO_THROW(vars = FileIO::read_mat_file(path)) << f.key().toStdString();
        const QJsonObject table = f.value().toObject();
        QStringList wrong;
        int compared = 0;
        for (auto it = table.begin(); it != table.end(); ++it) {
            const Value* v = vars.find(it.key());
            if (it.value().toObject().contains(QStringLiteral("skip"))) {
                EXPECT_EQ(v, nullptr) << it.key().toStdString();
                continue;
            }
            ++compared;
            if (!v) wrong << it.key() + QStringLiteral(": not read");
            else compare(*v, it.value().toObject(), it.key(), wrong);
        }
        // An empty list of mismatches proves little if few variables were compared, so the count
        // has a floor.
        EXPECT_GT(compared, 110);
        EXPECT_TRUE(wrong.isEmpty()) << f.key().toStdString() << ":\n" << wrong.join(QLatin1Char('\n')).toStdString();
    }
    // The curve set's small scalars, as a curve file's reader takes them.
    const ValueDict curve = FileIO::read_mat_file(file(QStringLiteral("compressed.mat")), QStringList{QStringLiteral("curve")});
    EXPECT_EQ(curve.at(QStringLiteral("curve")).asDict().at(QStringLiteral("version")), Value(std::int64_t{2}));
}

// A field that cannot be what its flags say is damage inside the variable,
// named down to the field; the variable is never left out in silence.
TEST_F(Mat5ScipyTest, StructFieldMarkedComplexIsNamed) {
    const QByteArray flip = matrixElement(4, 0, {1, 4}, "", 4, QByteArray("a\0b\0c\0d\0", 8));
    const QByteArray version = matrixElement(9, 0, {1, 1}, "", 2, QByteArray("\x02", 1));
    auto curveFile = [&](std::uint32_t flipFlags) {
        QByteArray damagedFlip = flip;
        // The element's own tag and the tag of its flags take 8 bytes each, so byte 16 holds the
        // class and byte 17 the flags.
        damagedFlip[16 + 1] = static_cast<char>(flipFlags);  // the flags byte after the class
        QByteArray body = u32s({6, 8, 2, 0}) + u32s({5, 8, 1, 1}) + u32s({1, 5}) + padded("curve");
        // Each name has 8 bytes of room, so 16 bytes hold two: flip filled up with zeros, and
        // version with its closing zero. The field elements follow in the same order and carry no
        // names themselves.
        body += u32s({(4 << 16) | 5, 8}) + u32s({1, 16}) + QByteArray("flip\0\0\0\0version\0", 16);
        body += damagedFlip + version;
        // The size is known only once the body is complete. Compressing after the flag is set
        // gives the stream a checksum that fits the changed bytes, so the refusal has to come from
        // the flag and not from zlib.
        return header() + compressedElement(u32s({14, static_cast<std::uint32_t>(body.size())}) + body);
    };
    // The same bytes with the flag clear must read first; this shows that the hand-built layout is
    // accepted and that the one bit is what the reader refuses.
    const QString clean = file(QStringLiteral("clean.mat"));
    fileio_test::writeBytes(clean, curveFile(0));
    const ValueDict vars = FileIO::read_mat_file(clean);
    ASSERT_TRUE(vars.contains(QStringLiteral("curve")));
    ASSERT_TRUE(vars.at(QStringLiteral("curve")).isDict());
    ASSERT_EQ(vars.at(QStringLiteral("curve")).asDict().keys(), (QStringList{QStringLiteral("flip"), QStringLiteral("version")}));
    EXPECT_EQ(vars.at(QStringLiteral("curve")).asDict().at(QStringLiteral("flip")), Value(QStringLiteral("abcd")));

    const QString damaged = file(QStringLiteral("complex_flip.mat"));
    fileio_test::writeBytes(damaged, curveFile(0x08));
    try {
        FileIO::read_mat_file(damaged);
        FAIL() << "a char field marked complex was read";
    } catch (const ValueError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("variable 'curve.flip' has the complex flag set on a char array")))
            << e.what();
    }
}

}  // namespace
