// Traced B-scans (.npz) read back, the error measures against them, and the
// shipped models on real B-scans of subjects they were not trained on.

#include "segmentation_check.h"
#include "traced_scans.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <cmath>
#include <cstring>

using namespace qorvex;
using namespace strataview;

namespace {

// An .npy file: descr such as "|u1" or "<f4", the shape, the raw bytes.
QByteArray npy(const char* descr, const QString& shape, const QByteArray& data, bool fortran = false) {
    QByteArray header = QStringLiteral("{'descr': '%1', 'fortran_order': %2, 'shape': (%3), }")
                            .arg(QString::fromLatin1(descr), fortran ? QStringLiteral("True") : QStringLiteral("False"), shape)
                            .toLatin1();
    while ((10 + header.size() + 1) % 64) header += ' ';
    header += '\n';
    QByteArray out("\x93NUMPY\x01\x00", 8);
    out += char(header.size() & 0xff);
    out += char(header.size() >> 8);
    return out + header + data;
}

template <class T> QByteArray bytesOf(const std::vector<T>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(T)));
}

void writeNpz(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& members) {
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    for (const auto& [name, bytes] : members) {
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1), ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())), ZIP_OK);
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// Two B-scans of 12 rows x 3 A-scans, ILM at rows 2 + f + a (stored in
// Fortran order) and RPEBM at 9.5 (float64, C order).
void writeSmallSet(const QString& path) {
    std::vector<std::uint8_t> b(2 * 12 * 3);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i);
    std::vector<float> ilmFortran;  // element (f, a) at f + 2 * a
    for (int a = 0; a < 3; ++a)
        for (int f = 0; f < 2; ++f) ilmFortran.push_back(float(2 + f + a));
    writeNpz(path, {{"bscans.npy", npy("|u1", "2, 12, 3", bytesOf(b))},
                    {"ILM.npy", npy("<f4", "2, 3", bytesOf(ilmFortran), true)},
                    {"RPEBM.npy", npy("<f8", "2, 3", bytesOf(std::vector<double>(6, 9.5)))},
                    {"notes.npy", npy("<f8", "1", bytesOf(std::vector<double>{1.0}))}});
}

CurveSetPtr curvesOf(std::int64_t frames, std::int64_t ascans, const std::map<QString, double>& rows) {
    auto set = std::make_shared<CurveSet>();
    for (const QString& key : boundaryKeys()) {
        const auto it = rows.find(key);
        set->curves.emplace_back(key, NdArray::full<double>({frames, ascans}, it == rows.end() ? 0.0 : it->second));
    }
    return set;
}

// The real B-scans beside the project, or where STRATAVIEW_REAL_OCT points.
QString realFolder() {
    const QByteArray env = qgetenv("STRATAVIEW_REAL_OCT");
    return env.isEmpty() ? QStringLiteral(STRATAVIEW_REAL_OCT_DIR) : QString::fromLocal8Bit(env);
}

}  // namespace

TEST(TracedScans, ReadsBScansAndTheTracedBoundariesInEitherArrayOrder) {
    QTemporaryDir dir;
    writeSmallSet(dir.filePath("eye01.npz"));
    const auto scans = evaluation::readTracedScans(dir.filePath("eye01.npz"));
    EXPECT_EQ(scans.name, "eye01");
    ASSERT_EQ(scans.bscans->shape(), (Shape{2, 12, 3}));
    EXPECT_EQ(scans.bscans->dtype(), DType::UInt8);
    EXPECT_EQ(scans.bscans->at<std::uint8_t>({1, 4, 2}), 12 * 3 + 4 * 3 + 2);
    ASSERT_EQ(scans.traced.size(), 2u);  // the names that are boundaries only
    const ArrayPtr ilm = scans.traced.at("ILM");
    for (std::int64_t f = 0; f < 2; ++f)
        for (std::int64_t a = 0; a < 3; ++a) EXPECT_EQ(ilm->at<double>({f, a}), 2.0 + f + a) << f << " " << a;
    EXPECT_EQ(scans.traced.at("RPEBM")->at<double>({1, 2}), 9.5);
}

TEST(TracedScans, PicksFilesByStemAndRefusesDamagedOrMismatchedOnes) {
    QTemporaryDir dir;
    writeSmallSet(dir.filePath("a.npz"));
    writeSmallSet(dir.filePath("b.npz"));
    EXPECT_EQ(evaluation::readTracedFolder(dir.path()).size(), 2u);
    const auto picked = evaluation::readTracedFolder(dir.path(), {QStringLiteral("b")});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].name, "b");
    EXPECT_THROW(evaluation::readTracedFolder(dir.path(), {QStringLiteral("c")}), HostError);

    QFile whole(dir.filePath("a.npz"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(dir.filePath("cut.npz"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    EXPECT_THROW(evaluation::readTracedScans(cut.fileName()), HostError);

    writeNpz(dir.filePath("wrong.npz"), {{"bscans.npy", npy("|u1", "2, 12, 3", QByteArray(72, '\0'))},
                                         {"EZ.npy", npy("<f8", "2, 4", bytesOf(std::vector<double>(8, 1.0)))}});
    EXPECT_THROW(evaluation::readTracedScans(dir.filePath("wrong.npz")), ValueError);
    writeNpz(dir.filePath("none.npz"), {{"EZ.npy", npy("<f8", "2, 3", bytesOf(std::vector<double>(6, 1.0)))}});
    EXPECT_THROW(evaluation::readTracedScans(dir.filePath("none.npz")), HostError);
}

TEST(TracedScans, ACropHoldsTheTracesWhenItReachesAboveTheFirstAndWellBelowTheLast) {
    QTemporaryDir dir;
    writeSmallSet(dir.filePath("eye.npz"));
    const auto scans = evaluation::readTracedScans(dir.filePath("eye.npz"));
    // Frame 0's ILM starts at row 2, frame 1's at row 3; the B-scans end at row 12.
    EXPECT_TRUE(evaluation::cropHoldsTraces(scans, 0, 0, 12));
    EXPECT_FALSE(evaluation::cropHoldsTraces(scans, 0, 3, 12));
    EXPECT_TRUE(evaluation::cropHoldsTraces(scans, 1, 3, 12));
    EXPECT_FALSE(evaluation::cropHoldsTraces(scans, 1, 3, 11));
}

TEST(TracedErrors, GivesMeanErrorBiasAndShareFarOffPerTracedBoundary) {
    QTemporaryDir dir;
    writeSmallSet(dir.filePath("eye.npz"));
    auto scans = evaluation::readTracedScans(dir.filePath("eye.npz"));
    // One untraced A-scan of RPEBM is skipped.
    scans.traced["RPEBM"] = NdArray::fromVector<double>({2, 3}, {9.5, 9.5, 9.5, 9.5, 9.5, std::nan("")});
    evaluation::TracedErrors e;
    // Frame 1 only: ILM traced at 3, 4, 5; found at 7 everywhere.
    e.add(*curvesOf(1, 3, {{"ILM", 7.0}, {"RPEBM", 9.0}}), scans, 1);
    EXPECT_TRUE(e.traced(1));
    EXPECT_FALSE(e.traced(0));
    EXPECT_NEAR(e.meanAbs(1), (4 + 3 + 2) / 3.0, 1e-12);
    EXPECT_NEAR(e.bias(1), 3.0, 1e-12);
    EXPECT_NEAR(e.shareOver(1), 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(e.meanAbs(11), 0.5, 1e-12);
    EXPECT_NEAR(e.bias(11), -0.5, 1e-12);
    EXPECT_NEAR(e.meanOverTraced(), (3.0 + 0.5) / 2, 1e-12);
    EXPECT_NEAR(e.worstTraced(), 3.0, 1e-12);
    EXPECT_THROW(e.add(*curvesOf(2, 3, {}), scans, 1), ValueError);
}

// A few real B-scans of the subjects the shipped models were not trained on
// (see model/QUALITY.md), each through the window's path on its own: the
// mean error over the traced boundaries stays within 3 rows.
TEST(ShippedModels, FindTheTracedLayersOfRealBScans) {
    const QString folder = realFolder();
    if (!QDir(folder).exists())
        GTEST_SKIP() << "no real B-scans at " << folder.toStdString()
                     << ": set STRATAVIEW_REAL_OCT to a folder of traced .npz files to run this test";
    const auto files = evaluation::readTracedFolder(folder, {QStringLiteral("subject06"), QStringLiteral("subject07")});
    for (const bool sparse : {false, true}) {
        const auto session = create_onnx_session(evaluation::shippedModel(QStringLiteral(STRATAVIEW_MODEL_DIR), sparse), 0, false);
        evaluation::TracedErrors e;
        for (const auto& scans : files)
            for (const std::int64_t f : {std::int64_t{1}, std::int64_t{6}})
                e.add(*evaluation::segment(session, scans.bscans->slice(0, f, f + 1)).curves, scans, f);
        EXPECT_LE(e.meanOverTraced(), 3.0) << (sparse ? "sparse-scan" : "normal");
    }
}
