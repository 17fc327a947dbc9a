// Every reader over damaged variants of valid files: truncated, bit-flipped
// and size-lying files, empty files, folders and missing paths must give a
// clear error (or none), never a crash or a partly filled result. The TIFF,
// MAT v5 and JSON decoders that the reader process runs are run here too,
// built with the sanitizers.

#include "fileio_fixture.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/hdf5_in_process.h"

#include <QFile>

#include <functional>

using namespace qorvex;
using fileio_test::ramp;

namespace {

using Reader = std::function<void(const QString&)>;

struct Format {
    const char* name;
    std::function<void(const QString&)> writeValid;
    Reader read;
};

std::vector<Format> formats() {
    auto set = create_zero_curve(3, 20, 6);
    set->flatten_offset = ramp<double>({3, 6});
    return {
        {"tif", [](const QString& p) { FileIO::write_stack_image_file(p, ramp<std::uint16_t>({3, 16, 12})); },
         [](const QString& p) { fileio::readStackImageInProcess(p); }},
        {"mat", [set](const QString& p) {
             FileIO::write_mat_file(p, ValueDict{{QStringLiteral("oct"), ramp<std::uint8_t>({3, 16, 12})},
                                                 {QStringLiteral("curve"), set->toValue()},
                                                 {QStringLiteral("c"), ValueList{Value(QStringLiteral("x")), Value(1.5)}}});
         },
         [](const QString& p) {
             fileio::readMatVariablesInProcess(p, std::nullopt, {});
             fileio::readMatVolumeInProcess(p, {QStringLiteral("oct")}, QStringLiteral("OCT"), {}, nullptr);
             FileIO::read_curve_mat_file(p);
         }},
        {"qvd", [set](const QString& p) { FileIO::write_curve_qvd_file(p, set); },
         [](const QString& p) {
             FileIO::read_qvd_file(p);
             FileIO::read_curve_qvd_file(p);
         }},
        {"json", [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(R"({"volume_size": [2, 9, 3], "curves": {"ILM": [[1, 2, 3], [4, 5, 6]]}, "flatten_offset": 0})");
         },
         [](const QString& p) {
             fileio::readJsonInProcess(p);
             FileIO::read_curve_json_file(p);
         }},
    };
}

// Runs the reader; anything but a HostError (or success) fails the test.
void expectCleanOutcome(const Reader& read, const QString& path, const std::string& what) {
    try {
        read(path);
    } catch (const HostError& e) {
        EXPECT_FALSE(e.message().isEmpty()) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected exception type: " << e.what();
    }
}

class RobustTest : public fileio_test::ScratchTest {
protected:
    void TearDown() override { FileIO::setReadSizeCap(0); }
};

TEST_F(RobustTest, DamagedFilesGiveClearErrors) {
    for (const auto& fmt : formats()) {
        const QString valid = file(QStringLiteral("valid.") + QString::fromLatin1(fmt.name));
        fmt.writeValid(valid);
        QFile f(valid);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        ASSERT_GT(bytes.size(), 16);
        const QString damaged = file(QStringLiteral("damaged.") + QString::fromLatin1(fmt.name));
        auto writeBytes = [&](const QByteArray& b) {
            QFile out(damaged);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(b);
        };
        // Truncations.
        for (double frac : {0.0, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99}) {
            writeBytes(bytes.left(static_cast<qsizetype>(bytes.size() * frac)));
            expectCleanOutcome(fmt.read, damaged, std::string(fmt.name) + " truncated at " + std::to_string(frac));
        }
        // Bit flips and lying sizes (bytes set to 0xFF) at spread positions.
        std::uint64_t s = 12345;
        for (int k = 0; k < 150; ++k) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            QByteArray b = bytes;
            const auto pos = static_cast<qsizetype>((s >> 33) % static_cast<std::uint64_t>(b.size()));
            if (k % 2) b[pos] = static_cast<char>(b[pos] ^ (1 << (k % 8)));
            else for (qsizetype i = pos; i < std::min(pos + 4, b.size()); ++i) b[i] = static_cast<char>(0xFF);
            writeBytes(b);
            expectCleanOutcome(fmt.read, damaged, std::string(fmt.name) + " damaged at " + std::to_string(pos));
        }
        // Empty file, folder, missing file.
        writeBytes(QByteArray());
        EXPECT_THROW(fmt.read(damaged), HostError) << fmt.name;
        EXPECT_THROW(fmt.read(m_dir.path()), HostError) << fmt.name;
        EXPECT_THROW(fmt.read(file(QStringLiteral("missing.") + QString::fromLatin1(fmt.name))), HostError) << fmt.name;
        // A valid file past a small size cap.
        FileIO::setReadSizeCap(64);
        EXPECT_THROW(fmt.read(valid), ValueError) << fmt.name;
        FileIO::setReadSizeCap(0);
    }
}

}  // namespace
