// HDF5 files are read in a reader process of their own: what it reads comes
// back whole (large arrays in shared memory, mapped here), and files that
// crash libhdf5 (a dataspace whose maximum dimensions were set to 2^32 - 1,
// a changed word in the root group's link info message, a damaged attribute
// info message in a continuation block, each with its checksum recomputed) are
// refused with a message naming the file, while this process goes on.

#include "fileio_fixture.h"
#include "hdf5_header_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace qorvex;
using fileio_test::bytesOf;
using fileio_test::ramp;
using fileio_test::writeBytes;

namespace {

// Two chunks of the writer's: an index of chunks, not a single one.
constexpr std::int64_t kFrames = 16, kRows = 128, kColumns = 512;

// No reader process that ended is left unreaped.
bool noChildLeftUnreaped() {
    siginfo_t info{};
    const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    return (r < 0 && errno == ECHILD) || (r == 0 && info.si_pid == 0);
}

class Hdf5ReaderTest : public fileio_test::ScratchTest {
protected:
    // A qvd file of the project's own writer: a compressed volume in two
    // chunks and a text; the root group's header has a continuation block.
    QString writeClean(const QString& name) {
        const QString path = file(name);
        FileIO::write_qvd_file(path, ValueDict{{"oct", ramp<std::uint16_t>({kFrames, kRows, kColumns})}, {"note", Value("left eye")}},
                               QStringLiteral("gzip"));
        return path;
    }

    // Reads `path` twice (a damaged file may crash only the second read in
    // one process): each read refused, naming the file and why.
    void expectRefusedTwice(const QString& path) {
        for (int read = 0; read < 2; ++read) {
            try {
                FileIO::read_qvd_file(path);
                ADD_FAILURE() << "read " << read << " of the damaged file " << path.toStdString() << " was accepted";
            } catch (const HostError& e) {
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot read '%1': the file is damaged: reading it crashes").arg(path)))
                    << e.what();
            }
        }
    }
};

TEST_F(Hdf5ReaderTest, ValuesComeBackWholeWithTheVolumeInSharedMemory) {
    const QString path = writeClean(QStringLiteral("clean.qvd"));
    const Value v = FileIO::read_qvd_file(path);
    ASSERT_TRUE(v.isDict());
    EXPECT_EQ(v.asDict().value("note").asText(), QStringLiteral("left eye"));
    const ArrayPtr oct = v.asDict().value("oct").asArray();
    ASSERT_TRUE(oct);
    EXPECT_TRUE(arraysEqual(*oct, *ramp<std::uint16_t>({kFrames, kRows, kColumns})));
    EXPECT_TRUE(noChildLeftUnreaped());
}

// The three kinds of damage that crash libhdf5 in the process that reads:
// each read refused by name.
TEST_F(Hdf5ReaderTest, FilesThatCrashLibhdf5AreRefusedByName) {
    struct Damage {
        const char* name;
        std::function<bool(QByteArray&, const std::vector<hdf5_bytes::Message>&)> apply;
    };
    const std::vector<Damage> damages = {
        {"max dims",
         [](QByteArray& b, const std::vector<hdf5_bytes::Message>& messages) {
             // Dataspace message version 2: version, rank, flags (1: maximum
             // dimensions stored), type, then the extents and their maxima:
             // those of the last two axes set to 2^32 - 1 (2^64 - 1 reads as
             // unlimited).
             for (const auto& m : messages)
                 if (m.type == hdf5_bytes::Dataspace && b[m.data] == 2 && b[m.data + 1] == 3 && (b[m.data + 2] & 1)) {
                     for (int axis = 1; axis < 3; ++axis) b.replace(m.data + 4 + 24 + 8 * axis, 4, QByteArray(4, '\xFF'));
                     hdf5_bytes::resum(b, m);
                     return true;
                 }
             return false;
         }},
        {"root link info word",
         [](QByteArray& b, const std::vector<hdf5_bytes::Message>& messages) {
             // The root group's header comes first: the first word of its
             // link info message (version, flags, then the dense storage's
             // addresses) set to 0.
             for (const auto& m : messages)
                 if (m.type == hdf5_bytes::LinkInfo && m.header == messages.front().header) {
                     b.replace(m.data, 4, QByteArray(4, '\0'));
                     hdf5_bytes::resum(b, m);
                     return true;
                 }
             return false;
         }},
        {"attribute info in a continuation block",
         [](QByteArray& b, const std::vector<hdf5_bytes::Message>& messages) {
             for (const auto& m : messages)
                 if (m.type == hdf5_bytes::AttributeInfo && m.continued) {
                     b.replace(m.data, 4, QByteArray(4, '\0'));
                     hdf5_bytes::resum(b, m);
                     return true;
                 }
             return false;
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QString path = writeClean(QStringLiteral("%1.qvd").arg(QString::fromLatin1(d.name).replace(' ', '_')));
        ASSERT_TRUE(FileIO::read_qvd_file(path).isDict());
        QByteArray bytes = bytesOf(path);
        ASSERT_TRUE(d.apply(bytes, hdf5_bytes::messages(bytes))) << "no message to damage";
        writeBytes(path, bytes);
        expectRefusedTwice(path);
        EXPECT_TRUE(noChildLeftUnreaped());
    }
}

}  // namespace
