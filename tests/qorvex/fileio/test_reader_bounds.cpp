// The reader process's bounds: its memory is sized from what the file can
// hold, its time grows with the file's size, it dies with the process that
// started it, it leaves no file behind, and one stopped from outside is
// started again once, then reported as stopped, not as a damaged file.

#include "fileio_fixture.h"

#include "qorvex/core/curveset.h"
#include "qorvex/core/errors.h"
#include "qorvex/utils/child_spawn.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/hdf5_reader_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

using namespace qorvex;
using fileio_test::ramp;

namespace {

using namespace std::chrono_literals;

// The reader processes below `root`.
std::vector<pid_t> readersBelow(pid_t root) {
    std::vector<pid_t> readers;
    for (pid_t pid : liveDescendants(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("strataview-", 0) == 0) readers.push_back(pid);
    }
    return readers;
}

// Whether `pid` waits in the system call `number`.
bool inSyscall(pid_t pid, long number) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long now = -1;
    return syscall >> now && now == number;
}

// Whether `pid` waits in open(), as a reader does on a pipe nobody writes
// (a spare reader waits in read() for its request).
bool opening(pid_t pid) { return inSyscall(pid, SYS_openat) || inSyscall(pid, SYS_open); }

// True once `pid` is gone or a zombie, within `wait`.
bool endsWithin(pid_t pid, std::chrono::milliseconds wait) {
    for (const auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    }
    return false;
}

// The reader program beside this test.
std::string readerProgram() {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
    return std::string(exe).substr(0, std::string(exe).rfind('/') + 1) + "strataview-file-read";
}

class ReaderBoundsTest : public fileio_test::ScratchTest {
protected:
    // A read of a clean file, so that a spare reader waits for the next one.
    void settle() {
        const QString clean = file(QStringLiteral("settle.qvd"));
        FileIO::write_curve_qvd_file(clean, create_zero_curve(2, 10, 3));
        ASSERT_TRUE(FileIO::read_curve_qvd_file(clean));
        std::this_thread::sleep_for(300ms);
    }

    QString fifo(const QString& name) {
        const QString path = file(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
};

// A file the reader cannot finish (a pipe nobody writes) is refused when the
// time a file of its size is allowed has passed, not after ten seconds.
TEST_F(ReaderBoundsTest, AReaderThatDoesNotFinishIsRefusedWithinTheTimeItsSizeAllows) {
    const QString path = fifo(QStringLiteral("stuck.qvd"));
    QElapsedTimer clock;
    clock.start();
    try {
        FileIO::read_qvd_file(path);
        ADD_FAILURE() << "a read that cannot finish was accepted";
    } catch (const HostError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot read '%1': the file is damaged: reading it does not finish within 2 s").arg(path));
    }
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(readersBelow(::getpid()).size() <= 1) << "a reader outlived its read";
}

// A reader that reaches its memory bound (here lowered from outside below
// the volume it builds) answers that the file declares more than it holds.
TEST_F(ReaderBoundsTest, AReaderAtItsMemoryBoundSaysTheFileDeclaresMoreThanItHolds) {
    const QString path = file(QStringLiteral("volume.mat"));
    FileIO::write_mat_file(path, ValueDict{{QStringLiteral("oct"), ramp<std::uint8_t>({64, 256, 512})}});
    const std::string program = readerProgram();
    QByteArray parent = QByteArray::number(::getpid());
    char name[] = "strataview-file-read";
    char* argv[] = {name, parent.data(), nullptr};
    int channel[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    pid_t pid = -1;
    ASSERT_EQ(spawnChild(program.c_str(), argv, channel[1], false, pid), 0) << program;
    ::close(channel[1]);
    // Once it has rehearsed and waits for its request: room for what it holds now and a little more, not for the 8 MB volume.
    for (int round = 0; round < 500 && !inSyscall(pid, SYS_read); ++round) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(inSyscall(pid, SYS_read)) << "the reader does not wait for its request";
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    rlim_t size = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) << 10;
    ASSERT_GT(size, 0U);
    const rlimit low{size + (4 << 20), size + (4 << 20)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &low, nullptr), 0);

    QByteArray request;
    for (const QByteArray& w : {QByteArray("volume"), QFile::encodeName(path), QByteArray::number(FileIO::readSizeCap()), QByteArray("OCT"),
                                QByteArray("oct")})
        request += w + '\0';
    const auto length = static_cast<std::uint32_t>(request.size());
    request.prepend(reinterpret_cast<const char*>(&length), sizeof length);
    ASSERT_EQ(::write(channel[0], request.constData(), static_cast<std::size_t>(request.size())), request.size());
    // Frames until the answer: a header, then a CBOR payload.
    nlohmann::json answer;
    char frame = 0;
    while (frame != fileio::reader::Failure && frame != fileio::reader::Result) {
        fileio::reader::Header header{};
        ASSERT_EQ(::recv(channel[0], &header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header));
        std::vector<std::uint8_t> body(header.bytes);
        ASSERT_EQ(::recv(channel[0], body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));
        frame = header.frame;
        answer = nlohmann::json::from_cbor(body);
    }
    ::close(channel[0]);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(frame, fileio::reader::Failure) << answer.dump();
    EXPECT_TRUE(QString::fromStdString(answer.value("message", std::string()))
                    .startsWith(QStringLiteral("Cannot read '%1': the file is damaged: it declares more than it holds").arg(path)))
        << answer.dump();
}

// A reader stopped from outside while it reads says nothing of the file: a
// fresh reader reads it again (here the pipe it was stuck on has become the
// clean file); stopped again, the read is reported as stopped.
TEST_F(ReaderBoundsTest, AReaderStoppedFromOutsideIsStartedAgainOnceThenReported) {
    settle();
    const QString clean = file(QStringLiteral("clean.qvd"));
    FileIO::write_curve_qvd_file(clean, create_zero_curve(2, 10, 3));
    for (const int stops : {1, 2}) {
        SCOPED_TRACE(stops);
        const QString path = fifo(QStringLiteral("stopped-%1.qvd").arg(stops));
        std::thread stopper([&] {
            std::vector<pid_t> stopped;
            for (int round = 0; round < 300 && static_cast<int>(stopped.size()) < stops; ++round) {
                std::this_thread::sleep_for(10ms);
                for (pid_t pid : readersBelow(::getpid())) {
                    if (!opening(pid) || std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
                    // The next reader finds the clean file where the pipe was.
                    if (stops == 1) {
                        QFile::remove(path);
                        QFile::copy(clean, path);
                    }
                    ::kill(pid, SIGTERM);
                    stopped.push_back(pid);
                    break;
                }
            }
        });
        try {
            const CurveSetPtr set = FileIO::read_curve_qvd_file(path);
            EXPECT_EQ(stops, 1);
            EXPECT_TRUE(set);
        } catch (const HostError& e) {
            EXPECT_EQ(stops, 2);
            EXPECT_EQ(e.message(), QStringLiteral("Cannot read '%1': the reader was stopped (signal %2)").arg(path).arg(SIGTERM));
        }
        stopper.join();
        settle();
    }
}

// A process killed while its reader reads takes the reader with it.
TEST_F(ReaderBoundsTest, AReaderEndsWhenTheProcessThatStartedItIsKilled) {
    const QString path = fifo(QStringLiteral("orphan.qvd"));
    const pid_t window = ::fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        try {
            FileIO::read_qvd_file(path);
        } catch (...) {
        }
        ::_exit(0);
    }
    std::vector<pid_t> readers;
    for (int round = 0; round < 200 && readers.empty(); ++round) {
        std::this_thread::sleep_for(10ms);
        readers = readersBelow(window);
    }
    ASSERT_FALSE(readers.empty()) << "no reader was started";
    ::kill(window, SIGKILL);
    ASSERT_EQ(::waitpid(window, nullptr, 0), window);
    for (pid_t reader : readers) EXPECT_TRUE(endsWithin(reader, 1000ms)) << "reader " << reader << " outlived its window";
}

// A reader leaves nothing in the temporary folder, whether it ends when
// told (its channel closed) or is killed at any moment of its rehearsal.
TEST_F(ReaderBoundsTest, AReaderLeavesNothingInTheTemporaryFolderHoweverItEnds) {
    const QString temp = file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const std::string program = readerProgram();
    const QByteArray oldTemp = qgetenv("TMPDIR");
    QByteArray parent = QByteArray::number(::getpid());
    char name[] = "strataview-file-read";
    char* argv[] = {name, parent.data(), nullptr};
    for (const int killAfterMs : {-1, 0, 5, 20, 50, 100}) {
        SCOPED_TRACE(killAfterMs);
        int channel[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        qputenv("TMPDIR", QFile::encodeName(temp));
        pid_t pid = -1;
        const int error = spawnChild(program.c_str(), argv, channel[1], false, pid);
        qputenv("TMPDIR", oldTemp);
        ::close(channel[1]);
        ASSERT_EQ(error, 0) << program;
        if (killAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
            ::kill(pid, SIGKILL);
        }
        ::close(channel[0]);  // no request: a reader left alone ends after its rehearsal
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (killAfterMs < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

}  // namespace
