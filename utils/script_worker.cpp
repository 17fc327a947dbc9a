#include "utils/script_worker.h"

#include "utils/script_driver_source.h"

#include "qorvex/utils/child_spawn.h"

#include <QElapsedTimer>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace script_catalog::detail {

namespace {

constexpr int kPollMs = 50;
constexpr int kGraceMs = 500;
constexpr std::uint32_t kMaxFrame = 256u << 20;

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QString describeStatus(int status) {
    if (WIFEXITED(status)) return QStringLiteral("exited with status %1").arg(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return QStringLiteral("ended (status %1)").arg(status);
    const int sig = WTERMSIG(status);
    const QString name = QString::fromLocal8Bit(strsignal(sig));
    if (sig == SIGKILL)
        return QStringLiteral("was killed (signal 9), perhaps by the system for want of memory");
    return QStringLiteral("crashed: %1 (signal %2)").arg(name).arg(sig);
}

std::string frameOf(const nlohmann::json& message) {
    const std::string body = message.dump(-1, ' ', true);
    std::string frame(4, '\0');
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame + body;
}

QByteArray currentEnvironment() {
    QByteArray all;
    for (char** e = environ; *e; ++e) all.append(*e).append('\0');
    return all;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

QString jsonText(const nlohmann::json& j) {
    if (!j.is_string()) return {};
    const auto& utf8 = j.get_ref<const std::string&>();
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::uint64_t loaderMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    return std::max<std::uint64_t>(physical / 2, std::uint64_t{2} << 30);
}

ScriptWorker::~ScriptWorker() { end(); }

void ScriptWorker::start() {
    if (m_pid >= 0) return;
    m_environment = currentEnvironment();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw WorkerFailure(systemError("could not make the loader process's channel"));
    UniqueFd ours(pair[0]), theirs(pair[1]);

    const std::string limit = std::to_string(loaderMemoryLimit());
    const std::string parent = std::to_string(::getpid());
    std::vector<std::string> args{QORVEX_PYTHON_EXECUTABLE, "-B", "-P", "-c", kDriverSource, limit, parent};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = qorvex::spawnChild(QORVEX_PYTHON_EXECUTABLE, argv.data(), theirs.get(), true, pid);
    if (error != 0)
        throw WorkerFailure(QStringLiteral("could not start the loader process (%1): %2")
                                .arg(QLatin1String(QORVEX_PYTHON_EXECUTABLE), QString::fromLocal8Bit(std::strerror(error))));
    m_pid = pid;
    m_socket = std::move(ours);
    // Readable once the process itself has ended, whoever else holds the
    // channel (a child it started).
    m_exited = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool ScriptWorker::ready() const {
    if (m_pid < 0 || m_environment != currentEnvironment()) return false;
    // Looks without reaping: a process that ended is reaped by reap().
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

namespace {
std::mutex g_spareMutex;
std::unique_ptr<ScriptWorker> g_spare;
}  // namespace

std::unique_ptr<ScriptWorker> takeWarmWorker() {
    std::unique_ptr<ScriptWorker> taken;
    {
        const std::lock_guard lock(g_spareMutex);
        taken = std::move(g_spare);
    }
    if (!taken || !taken->ready()) {
        taken = std::make_unique<ScriptWorker>();
        taken->start();
    }
    return taken;
}

void prepareWarmWorker() noexcept {
    try {
        const std::lock_guard lock(g_spareMutex);
        if (g_spare && g_spare->ready()) return;
        auto next = std::make_unique<ScriptWorker>();
        next->start();
        g_spare = std::move(next);
    } catch (...) {
        // Without a spare the next call starts its own process, and says why
        // it cannot.
    }
}

void ScriptWorker::send(const nlohmann::json& request) {
    const std::string frame = frameOf(request);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(m_socket.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WorkerFailure(QStringLiteral("closed its connection (%1)").arg(reap()));
        sent += static_cast<std::size_t>(n);
    }
}

void ScriptWorker::tell(const nlohmann::json& note) const {
    const std::string frame = frameOf(note);
    const ssize_t n = ::send(m_socket.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A frame cut short would garble every frame after it: the channel is
    // closed instead, and the process ends itself.
    if (n > 0 && static_cast<std::size_t>(n) < frame.size()) ::shutdown(m_socket.get(), SHUT_WR);
}

void ScriptWorker::endStarted() const {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGSTOP);
    qorvex::endDescendants(m_pid);
    ::kill(m_pid, SIGCONT);
}

QString ScriptWorker::reap() {
    if (m_pid < 0) return QStringLiteral("not running");
    m_socket = UniqueFd();
    m_exited = UniqueFd();
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0) {
        // What the script started goes first, while the process still
        // holds it (it is their subreaper).
        endStarted();
        ::kill(-m_pid, SIGTERM);
        QElapsedTimer grace;
        grace.start();
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && grace.elapsed() < kGraceMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ::kill(-m_pid, SIGKILL);
            done = ::waitpid(m_pid, &status, 0);
        }
    }
    // Whatever the script started in the process group goes with it.
    ::kill(-m_pid, SIGKILL);
    m_pid = -1;
    return done > 0 ? describeStatus(status) : QStringLiteral("is gone");
}

QString ScriptWorker::ended() {
    // A process that closes its end is mostly on its way out: give it a moment.
    int status = 0;
    for (int i = 0; i < 20; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            ::kill(-m_pid, SIGKILL);
            m_pid = -1;
            m_socket = UniqueFd();
            m_exited = UniqueFd();
            return describeStatus(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reap();
    return QStringLiteral("closed its connection");
}

void ScriptWorker::end() {
    if (m_pid >= 0) reap();
}

nlohmann::json ScriptWorker::request(const nlohmann::json& request, const RequestControl& control) {
    if (m_pid < 0) start();
    send(request);
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    std::string buffer;
    char chunk[65536];
    while (true) {
        // Whole frames first: progress frames are handed on, the reply returned.
        while (buffer.size() >= 4) {
            std::uint32_t length = 0;
            for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
            if (length > kMaxFrame) throw WorkerFailure(QStringLiteral("sent a frame that is too long (%1)").arg(reap()));
            if (buffer.size() < 4 + std::size_t{length}) break;
            nlohmann::json body = nlohmann::json::parse(buffer.begin() + 4, buffer.begin() + 4 + length, nullptr, false);
            buffer.erase(0, 4 + std::size_t{length});
            if (body.is_discarded() || !body.is_object())
                throw WorkerFailure(QStringLiteral("sent something that is not a reply (%1)").arg(reap()));
            if (body.contains("progress")) {
                quiet.restart();
                if (!control.progress) continue;
                try {
                    const auto& p = body["progress"];
                    control.progress(p.at(0).get<int>(), jsonText(p.at(1)));
                } catch (...) {
                    reap();
                    throw;
                }
                continue;
            }
            return body;
        }
        if (control.stop && control.stop()) {
            reap();
            throw WorkerStopped(QStringLiteral("the load was stopped"));
        }
        if (control.deadline && clock.elapsed() >= control.deadline->count()) {
            reap();
            throw WorkerTimeout(QStringLiteral("no reply in %1 s").arg(control.deadline->count() / 1000.0));
        }
        if (control.waiting && quiet.elapsed() >= 1000) {
            quiet.restart();
            try {
                control.waiting(static_cast<int>(clock.elapsed() / 1000));
            } catch (...) {
                reap();
                throw;
            }
        }
        pollfd p[2] = {{m_socket.get(), POLLIN, 0}, {m_exited.get(), POLLIN, 0}};
        const int ready = ::poll(p, m_exited ? 2 : 1, kPollMs);
        if (ready < 0 && errno != EINTR) throw WorkerFailure(systemError("poll"));
        if (ready <= 0) continue;
        // All the process sent before it ended is read first.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) throw WorkerFailure(ended());
        const ssize_t n = ::recv(m_socket.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) throw WorkerFailure(ended());
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace script_catalog::detail
