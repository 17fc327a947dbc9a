// Runs the HDF5 structure check program on a file and turns its ending into
// the reason the readers give.

#include "qorvex/utils/hdf5_structure_check.h"

#include "qorvex/utils/child_spawn.h"
#include "qorvex/utils/hdf5_check_report.h"

#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

namespace qorvex::fileio {

namespace {

using hdf5check::Report;

constexpr int kSecondsAllowed = 6;
constexpr char kProgramName[] = "strataview-hdf5-check";

// The check program, beside the library (or the program) this code is part of.
const std::string& checkProgram() {
    static const std::string program = [] {
        Dl_info info{};
        link_map* object = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&hdf5StructureProblem), &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || !object)
            return std::string();
        std::string path = object->l_name;
        if (path.empty()) {  // the main program
            char exe[PATH_MAX];
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
            if (n <= 0 || n == static_cast<ssize_t>(sizeof exe)) return std::string();
            path.assign(exe, static_cast<std::size_t>(n));
        }
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1) + kProgramName;
    }();
    return program;
}

// Starts the check program on `path` with `reportFd` as its descriptor
// kReportFd: 0 and its process id in `pid`, or an error number.
int spawnCheck(const char* path, int reportFd, pid_t& pid) {
    const std::string& program = checkProgram();
    if (program.empty()) return ENOENT;
    char* argv[] = {const_cast<char*>(kProgramName), const_cast<char*>(path), nullptr};
    return spawnChild(program.c_str(), argv, reportFd, false, pid);
}

// How the child ended: its report (none when it ended without one), its
// wait status, or late when the deadline passed first.
struct Ending {
    std::optional<Report> report;
    int status = 0;
    bool late = false;
};

// Waits for the child's report and its exit until the deadline. The child's
// exit is watched too, not only the pipe: a process forked elsewhere in the
// meantime may hold the pipe's write end.
Ending awaitChild(pid_t pid, int fd, std::chrono::steady_clock::time_point deadline) {
    Ending end;
    Report report{};
    auto* bytes = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (bool gone = false; got < sizeof report && !gone;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            end.late = true;
            break;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {exited, POLLIN, 0}};
        if (::poll(p, exited >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) continue;
        if (p[0].revents) {
            const ssize_t n = ::read(fd, bytes + got, sizeof report - got);
            if (n > 0) got += static_cast<std::size_t>(n);
            else gone = n == 0 || errno != EINTR;
        } else {
            gone = p[1].revents != 0;
        }
        if (gone) {  // what it wrote before it ended is still in the pipe
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            for (ssize_t n; got < sizeof report && (n = ::read(fd, bytes + got, sizeof report - got)) > 0;) got += static_cast<std::size_t>(n);
        }
    }
    if (exited >= 0) ::close(exited);
    if (end.late) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    if (!end.late && got == sizeof report) end.report = report;
    return end;
}

QString crashText(int status) {
    if (WIFSIGNALED(status)) {
        const char* what = sigdescr_np(WTERMSIG(status));
        return QStringLiteral("reading it crashes (%1)").arg(what ? QString::fromUtf8(what) : QString::number(WTERMSIG(status)));
    }
    return QStringLiteral("reading it fails (exit status %1)").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

std::optional<QString> hdf5StructureProblem(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return QStringLiteral("its HDF5 metadata cannot be checked (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    pid_t pid = -1;
    const int spawnError = spawnCheck(name.constData(), fds[1], pid);
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        return QStringLiteral("its HDF5 metadata cannot be checked (%1)").arg(QString::fromLocal8Bit(std::strerror(spawnError)));
    }
    const Ending end = awaitChild(pid, fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsAllowed));
    ::close(fds[0]);
    if (end.late) return QStringLiteral("its HDF5 metadata is damaged: reading it does not finish within %1 s").arg(kSecondsAllowed);
    if (!end.report) return QStringLiteral("its HDF5 metadata is damaged: %1").arg(crashText(end.status));
    switch (end.report->verdict) {
    case hdf5check::Sound: return std::nullopt;
    case hdf5check::OutOfMemory:
        return QStringLiteral("its HDF5 metadata is damaged: reading it needs more than %1 MB of memory").arg(hdf5check::kMemoryAllowance >> 20);
    case hdf5check::DamagedHeader:
        return QStringLiteral("its HDF5 metadata is damaged: the object header at byte %1 declares parts larger than itself").arg(end.report->offset);
    default: return QStringLiteral("its HDF5 metadata cannot be checked");
    }
}

}  // namespace qorvex::fileio
