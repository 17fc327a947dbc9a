// Damaged variants of small clean MAT files (our writer's compressed v5,
// an uncompressed v5 and a v7.3 file, each holding an OCT and an OCTA volume
// of different shapes): cut short, bit-flipped, and with size words set to 0,
// huge and negative (v5: inside compressed elements too, recompressed). Each
// variant is read by every MAT reader in a child process of this test (the
// v5 decoders that the reader process runs, built with AddressSanitizer, in
// that child), watched for a crash, a hang and the
// memory it takes: a reader may refuse a file, never crash, hang, allocate
// far beyond the file, or return a volume of another shape.

#include "fileio_fixture.h"
#include "mat5_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/fileio_mat5.h"
#include "qorvex/utils/hdf5_in_process.h"

#include <QFile>

#include <matio.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

using namespace qorvex;
using fileio_test::ramp;

namespace {

constexpr int kSecondsPerVariant = 20;
constexpr double kMaxGrowthMb = 96.0;  // resident memory one variant's reads may add
const Shape kOctShape{4, 6, 5};
const Shape kOctaShape{3, 6, 5};

QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The volumes as matio writes them as v5 (compressed or not) or as HDF5 (v7.3).
void writeWithMatio(const QString& path, mat_ft version, matio_compression compression = MAT_COMPRESSION_NONE) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, version);
    ASSERT_NE(mat, nullptr);
    const ArrayPtr oct = ramp<std::uint16_t>(kOctShape), octa = ramp<float>(kOctaShape);
    std::size_t octDims[3] = {4, 6, 5}, octaDims[3] = {3, 6, 5};
    matvar_t* v = Mat_VarCreate("oct", MAT_C_UINT16, MAT_T_UINT16, 3, octDims,
                                const_cast<std::uint16_t*>(oct->origin<std::uint16_t>()), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, compression);
    Mat_VarFree(v);
    v = Mat_VarCreate("octa", MAT_C_SINGLE, MAT_T_SINGLE, 3, octaDims, const_cast<float*>(octa->origin<float>()),
                      MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, v, compression);
    Mat_VarFree(v);
    Mat_Close(mat);
}

struct Variant {
    std::string what;
    QByteArray bytes;
};

// Cut at every `step` bytes (not where a whole element ends: that leaves a
// sound file of fewer variables), single bits flipped at random, and the
// 4-byte words at `words` set to each of `values`.
const std::vector<std::uint32_t> kSizeWords{0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u};  // 0, huge, negative
void damage(const std::string& name, const QByteArray& clean, int step, int flips, const std::vector<qsizetype>& words,
            const std::vector<std::uint32_t>& values, std::vector<Variant>& out, const std::vector<qsizetype>& elementEnds = {}) {
    for (qsizetype cut = 0; cut < clean.size(); cut += step)
        if (std::find(elementEnds.begin(), elementEnds.end(), cut) == elementEnds.end())
            out.push_back({name + " cut at " + std::to_string(cut), clean.left(cut)});
    std::mt19937 rng(7);
    for (int i = 0; i < flips; ++i) {
        QByteArray b = clean;
        const auto at = static_cast<qsizetype>(rng() % static_cast<std::uint32_t>(b.size()));
        const int bit = static_cast<int>(rng() % 8);
        b[at] = static_cast<char>(b[at] ^ (1 << bit));
        out.push_back({name + " bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped", b});
    }
    for (const qsizetype at : words)
        for (const std::uint32_t value : values) {
            if (at + 4 > clean.size()) continue;
            QByteArray b = clean;
            std::memcpy(b.data() + at, &value, 4);
            out.push_back({name + " word at " + std::to_string(at) + " set to " + std::to_string(value), b});
        }
}

// Every 4-byte word of every compressed element's inflated bytes set to 0,
// huge and negative, the element recompressed.
void damageCompressed(const std::string& name, const QByteArray& clean, std::vector<Variant>& out) {
    const auto at = elements(clean);
    for (std::size_t e = 0; e < at.size(); ++e) {
        std::uint32_t zbytes = 0;
        std::memcpy(&zbytes, clean.constData() + at[e] + 4, 4);
        const QByteArray element = inflate(clean.mid(at[e] + 8, zbytes), 1 << 16);
        const qsizetype end = e + 1 < at.size() ? at[e + 1] : clean.size();
        for (qsizetype w = 0; w + 4 <= element.size(); w += 4)
            for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFF0u}) {
                QByteArray inner = element;
                std::memcpy(inner.data() + w, &value, 4);
                out.push_back({name + " element " + std::to_string(e) + " inflated word " + std::to_string(w) + " set to " +
                                   std::to_string(value),
                               clean.left(at[e]) + compressedElement(inner) + clean.mid(end)});
            }
    }
}

double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return 0.0;
}

// What a reader gave: "refused", "none", or the shape it returned.
template <class F> std::string outcome(F&& read) {
    try {
        const ArrayPtr a = read();
        return a ? shapeText(a->shape()).toStdString() : "none";
    } catch (const HostError&) {
        return "refused";
    } catch (const std::bad_alloc&) {
        return "allocation refused";
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
}

// Every MAT reader on `path`: "<oct>|<octa>|<whole file>|<MB added>".
std::string readAllWays(const QString& path) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusMb("VmRSS");
    // A v5 file is parsed here by the decoders the reader process runs
    // (built with AddressSanitizer); any other goes to the reader process.
    const bool here = fileio::Mat5File::isVersion5(path);
    const auto volume = [&](const QStringList& names, const QString& label) {
        return here ? fileio::readMatVolumeInProcess(path, names, label, {}, nullptr)
                    : label == QLatin1String("OCT") ? FileIO::read_mat_oct_file(path) : FileIO::read_mat_octa_file(path);
    };
    const std::string oct = outcome([&] { return volume({"oct", "imgMat", "imageMat"}, QStringLiteral("OCT")); });
    const std::string octa = outcome([&] { return volume({"octa", "octaMat", "imageMatAg"}, QStringLiteral("OCTA")); });
    const std::string all = outcome([&]() -> ArrayPtr {
        const ValueDict vars = here ? fileio::readMatVariablesInProcess(path, std::nullopt, {}) : FileIO::read_mat_file(path);
        for (const char* name : {"oct", "octa"}) {
            const Value* v = vars.find(QString::fromLatin1(name));
            const Shape& want = std::string(name) == "oct" ? kOctShape : kOctaShape;
            if (v && v->isArray() && v->asArray()->ndim() == 3 && v->asArray()->size() > 0 && v->asArray()->shape() != want)
                return v->asArray();
        }
        return nullptr;
    });
    return oct + "|" + octa + "|" + all + "|" + std::to_string(statusMb("VmHWM") - before);
}

// Runs in the child: reads each file in turn, one report line per file into
// `fd`, each file under its own alarm.
[[noreturn]] void readInChild(const std::vector<QString>& paths, int fd) {
    for (const QString& path : paths) {
        alarm(kSecondsPerVariant);
        const std::string line = readAllWays(path) + "\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
    }
    ::_exit(0);
}

// A child reading a batch of files, and the pipe its reports come through.
struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child startReading(const std::vector<QString>& paths) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        readInChild(paths, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// The reports of a batch, one per file read: split at "|". When the child
// died, `how` says how, and the file after the last report is the one it
// died on.
struct Batch {
    std::vector<std::vector<std::string>> reports;
    std::string how;
};

Batch finishReading(const Child& child) {
    Batch b;
    if (child.pid < 0) {
        b.how = "no child";
        return b;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(child.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(child.fd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status))
        b.how = WTERMSIG(status) == SIGALRM ? "hung" : "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        b.how = "exited with status " + std::to_string(WEXITSTATUS(status));
    std::size_t lineStart = 0;
    for (std::size_t end; (end = text.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
        std::vector<std::string> parts;
        const std::string line = text.substr(lineStart, end - lineStart);
        for (std::size_t start = 0;;) {
            const auto bar = line.find('|', start);
            parts.push_back(line.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        b.reports.push_back(std::move(parts));
    }
    return b;
}

class MatFuzz : public fileio_test::ScratchTest {};

TEST_F(MatFuzz, DamagedFilesAreRefusedWithoutCrashHangOrHugeAllocation) {
    // The clean files; nothing is read here, so that each child starts its
    // own threads.
    const QString ours = file(QStringLiteral("ours.mat")), plain = file(QStringLiteral("plain.mat")),
                  v73 = file(QStringLiteral("v73.mat"));
    FileIO::write_mat_file(ours, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>(kOctShape)},
                                           {QStringLiteral("octa"), ramp<float>(kOctaShape)}});
    writeWithMatio(plain, MAT_FT_MAT5);
    writeWithMatio(v73, MAT_FT_MAT73);

    std::vector<Variant> variants;
    const QByteArray oursBytes = readAll(ours), plainBytes = readAll(plain), v73Bytes = readAll(v73);
    std::vector<qsizetype> tagWords, plainWords, v73Words;
    for (auto at : elements(oursBytes)) tagWords.insert(tagWords.end(), {at, at + 4});
    for (qsizetype w = 128; w + 4 <= plainBytes.size(); w += 8) plainWords.push_back(w);
    auto ends = [](const QByteArray& bytes) {
        std::vector<qsizetype> at = elements(bytes);
        at.push_back(bytes.size());
        return at;
    };
    damage("ours", oursBytes, 7, 200, tagWords, kSizeWords, variants, ends(oursBytes));
    damageCompressed("ours", oursBytes, variants);
    damage("plain", plainBytes, 16, 200, plainWords, kSizeWords, variants, ends(plainBytes));
    // HDF5 metadata after the 512-byte MAT header: every word (message
    // headers and the sizes inside messages are 4-byte aligned) set to 0 and -1.
    for (qsizetype w = 512; w + 4 <= v73Bytes.size(); w += 4) v73Words.push_back(w);
    damage("v7.3", v73Bytes, 97, 250, v73Words, {0u, 0xFFFFFFFFu}, variants);
    variants.push_back({"empty", {}});
    variants.push_back({"header only", oursBytes.left(128)});
    variants.push_back({"v7.3 header only", v73Bytes.left(512)});

    // The clean files read right in a child too.
    const Batch cleanReads = finishReading(startReading({ours, plain, v73}));
    ASSERT_EQ(cleanReads.reports.size(), 3u) << cleanReads.how;
    for (const auto& r : cleanReads.reports) {
        EXPECT_EQ(r[0], shapeText(kOctShape).toStdString());
        EXPECT_EQ(r[1], shapeText(kOctaShape).toStdString());
    }

    // Batches of files, each read by its own child, a few children at a time.
    constexpr std::size_t kPerChild = 24, kChildren = 4;
    const auto start = std::chrono::steady_clock::now();
    int refused = 0;
    for (std::size_t first = 0; first < variants.size(); first += kPerChild * kChildren) {
        std::vector<Child> children;
        std::vector<std::size_t> begins;
        for (std::size_t c = 0; c < kChildren && first + c * kPerChild < variants.size(); ++c) {
            const std::size_t begin = first + c * kPerChild, end = std::min(variants.size(), begin + kPerChild);
            std::vector<QString> paths;
            for (std::size_t i = begin; i < end; ++i) {
                paths.push_back(file(QStringLiteral("damaged%1.mat").arg(i - first)));
                writeAll(paths.back(), variants[i].bytes);
            }
            children.push_back(startReading(paths));
            begins.push_back(begin);
        }
        for (std::size_t c = 0; c < children.size(); ++c) {
            const Batch b = finishReading(children[c]);
            const std::size_t begin = begins[c], end = std::min(variants.size(), begin + kPerChild);
            if (b.reports.size() < end - begin) {
                ADD_FAILURE() << variants[begin + b.reports.size()].what << ": " << b.how;
                continue;
            }
            for (std::size_t i = begin; i < end; ++i) {
                const Variant& v = variants[i];
                const auto& r = b.reports[i - begin];
                ASSERT_EQ(r.size(), 4u) << v.what;
                const std::string& oct = r[0];
                const std::string& octa = r[1];
                EXPECT_TRUE(oct == "refused" || oct == "none" || oct == shapeText(kOctShape).toStdString())
                    << v.what << ": oct " << oct;
                EXPECT_TRUE(octa == "refused" || octa == "none" || octa == shapeText(kOctaShape).toStdString())
                    << v.what << ": octa " << octa;
                EXPECT_TRUE(r[2] == "refused" || r[2] == "none") << v.what << ": whole file " << r[2];
                EXPECT_LT(std::stod(r[3]), kMaxGrowthMb) << v.what;
                refused += oct == "refused";
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu damaged variants read in %.1f s, %d refused as OCT files\n", variants.size(), seconds, refused);
    EXPECT_GT(refused, static_cast<int>(variants.size() / 8));
}

// Deflate bits: every eleventh bit of the compressed streams of a v5 file
// flipped in turn (our writer's pieces, matio's single streams). Read here, in this
// process, as the values are compared: each reader refuses the variable or
// reads exactly the clean values, never data that failed its checksum.
TEST_F(MatFuzz, DeflateBitFlipsAreRefusedOrReadExactly) {
    const QString ours = file(QStringLiteral("ours.mat")), matio = file(QStringLiteral("matio.mat"));
    FileIO::write_mat_file(ours, ValueDict{{QStringLiteral("oct"), ramp<std::uint16_t>(kOctShape)},
                                           {QStringLiteral("octa"), ramp<float>(kOctaShape)}});
    writeWithMatio(matio, MAT_FT_MAT5, MAT_COMPRESSION_ZLIB);
    const QString path = file(QStringLiteral("flipped.mat"));
    int variants = 0, refused = 0;
    for (const QString& source : {ours, matio}) {
        const QByteArray clean = readAll(source);
        const ArrayPtr oct = FileIO::read_mat_oct_file(source), octa = FileIO::read_mat_octa_file(source);
        ASSERT_TRUE(oct && octa);
        for (const qsizetype at : elements(clean)) {
            std::uint32_t zbytes = 0;
            std::memcpy(&zbytes, clean.constData() + at + 4, 4);
            for (qsizetype bit = 0; bit < qsizetype{zbytes} * 8; bit += 11) {
                QByteArray bytes = clean;
                const qsizetype byte = at + 8 + bit / 8;
                bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << (bit % 8)));
                writeAll(path, bytes);
                ++variants;
                const std::string what = source.toStdString() + ": bit " + std::to_string(bit % 8) + " of byte " + std::to_string(byte);
                for (const auto& [read, want] : {std::pair{&FileIO::read_mat_oct_file, oct}, std::pair{&FileIO::read_mat_octa_file, octa}}) {
                    try {
                        const ArrayPtr got = read(path, {}, {});
                        EXPECT_TRUE(!got || arraysEqual(*got, *want)) << what << ": read other values";
                    } catch (const HostError&) {
                        ++refused;
                    }
                }
            }
        }
    }
    std::printf("%d deflate bit flips, %d reads refused\n", variants, refused);
    EXPECT_GT(refused, variants);
}

}  // namespace
