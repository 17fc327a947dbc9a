/*
 * Spawns a Python keeper process, sends it JSON requests over a Unix stream socket and reads back
 * a greeting, progress frames and the reply. request() starts the process when none runs, then
 * alternates between taking whole frames from its buffer, asking the caller's controls and polling
 * the socket with the keeper's pidfd. m_pid, m_loader, m_greeted and both descriptors belong to
 * one process; forget() resets them together once reap() or endedStatus() has waited for the
 * keeper. One spare process, guarded by g_spareMutex, is handed out by takeWarmWorker() and put
 * back by prepareWarmWorker().
 */
#include "utils/script_worker.h"

#include "utils/script_driver_source.h"

#include "qorvex/utils/child_spawn.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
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

// The longest one poll in request() sleeps, so a stop or a passed deadline is noticed within about
// 50 ms even when the channel is silent.
constexpr int kPollMs = 50;
// 256 MiB. request() holds an incoming length against it before waiting for the body, so a wrong
// length cannot make the buffer grow without bound.
constexpr std::uint32_t kMaxFrame = 256u << 20;

// Reads errno, so call it directly after the call that failed.
QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// How a process ended, in a few words: "exit status 1", "killed, signal 9
// — perhaps for want of memory", "Segmentation fault, signal 11".
QString howItEnded(int status) {
    if (WIFEXITED(status)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return QStringLiteral("status %1").arg(status);
    const int sig = WTERMSIG(status);
    if (sig == SIGKILL) return QStringLiteral("killed, signal 9 — perhaps for want of memory");
    return QStringLiteral("%1, signal %2").arg(QString::fromLocal8Bit(strsignal(sig))).arg(sig);
}

// Takes a raw waitpid status and words it to follow a subject, as reap() and ended() need;
// howItEnded() words the same cases to stand in brackets.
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

// Reads what one process sent (the kernel never joins the data of two
// senders in one read); that process's id in `sender`, -1 when unknown.
ssize_t receiveFrom(int socket, char* buffer, std::size_t size, pid_t& sender) {
    iovec data{buffer, size};
    // Room for the sender's credentials, which SO_PASSCRED adds to a read, and for eight
    // descriptors; aligned because the kernel writes cmsghdr structures into it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // The flag marks received descriptors close-on-exec, so a program started before they are
    // closed below does not inherit them.
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    sender = -1;
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
            sender = credentials.pid;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            // Descriptors someone sent along are not wanted here.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                // CMSG_DATA need not be aligned for an int, hence the copy instead of a cast.
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                ::close(fd);
            }
        }
    }
    return n;
}

// The parent of `pid` as /proc gives it; -1 when it cannot be read.
pid_t parentOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The second field is the process name in brackets and may itself hold spaces or brackets, so
    // the split starts after the last ')'. "42 (a b) c) S 7 1" leaves "S 7 1": the state is
    // fields[0] and the parent, 7, is fields[1].
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toInt()) : -1;
}

// The NUL after each entry keeps the borders between entries, so two environments compare equal
// only with the same entries in the same order.
QByteArray currentEnvironment() {
    QByteArray all;
    for (char** e = environ; *e; ++e) all.append(*e).append('\0');
    return all;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken over; the
        // self-assignment test above keeps a holder from closing its own.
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
    // Without this flag the decoder would swallow a leading U+FEFF as a byte order mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::uint64_t loaderMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; the size then counts as 0 and the 2 GiB floor applies.
    // With 16 GiB the limit is 8 GiB, with 3 GiB it is 2 GiB.
    const std::uint64_t physical = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    return std::max<std::uint64_t>(physical / 2, std::uint64_t{2} << 30);
}

ScriptWorker::~ScriptWorker() { end(); }

void ScriptWorker::start() {
    if (m_pid >= 0) return;
    // Taken before the spawn; ready() compares it with the environment of the moment to turn down
    // a process started under older settings.
    m_environment = currentEnvironment();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw WorkerFailure(systemError("could not make the loader process's channel"));
    // Both ends have owners from here on, so each throw below closes them. Our copy of `theirs`
    // closes when start() returns; were it kept open, the channel would never report end of file
    // after the process is gone.
    UniqueFd ours(pair[0]), theirs(pair[1]);
    // Every read then says which process sent its data.
    const int on = 1;
    if (::setsockopt(ours.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        throw WorkerFailure(systemError("could not make the loader process's channel"));

    const std::string limit = std::to_string(loaderMemoryLimit());
    const std::string parent = std::to_string(::getpid());
    // -B writes no bytecode files, -P keeps the working directory off the module search path, and
    // -c runs the driver from its text. The two numbers after it reach the driver as sys.argv[1]
    // and sys.argv[2].
    std::vector<std::string> args{QORVEX_PYTHON_EXECUTABLE, "-B", "-P", "-c", kDriverSource, limit, parent};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must neither change nor go before the
    // spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = qorvex::spawnChild(QORVEX_PYTHON_EXECUTABLE, argv.data(), theirs.get(), true, pid);
    if (error != 0)
        throw WorkerFailure(QStringLiteral("could not start the loader process (%1): %2")
                                .arg(QLatin1String(QORVEX_PYTHON_EXECUTABLE), QString::fromLocal8Bit(std::strerror(error))));
    // Members change only after the spawn succeeded, so a start that threw leaves m_pid at -1 and
    // can be tried again. m_lastRequest is not reset: ids go on counting across processes.
    m_pid = pid;
    m_loader = -1;
    m_greeted = false;
    m_socket = std::move(ours);
    // Readable once the process itself has ended, whoever else holds the
    // channel (a child it started).
    m_exited = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool ScriptWorker::ready() const {
    if (m_pid < 0 || m_environment != currentEnvironment()) return false;
    // Looks without reaping: a process that ended is reaped by reap().
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid then stays 0; that is
    // what tells a running process from an ended one.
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
        // Moving the pointer out under the lock means two callers cannot get the same process; the
        // check and a possible start happen after the lock is released.
        taken = std::move(g_spare);
    }
    if (!taken || !taken->ready()) {
        // Assigning over a spare that is no longer ready destroys it, and its destructor ends its
        // process.
        taken = std::make_unique<ScriptWorker>();
        taken->start();
    }
    return taken;
}

void prepareWarmWorker() noexcept {
    try {
        // Held until the new process is started, so that two callers cannot each start a spare; a
        // takeWarmWorker() call waits meanwhile.
        const std::lock_guard lock(g_spareMutex);
        if (g_spare && g_spare->ready()) return;
        auto next = std::make_unique<ScriptWorker>();
        next->start();
        // Reached only when start() did not throw; an outdated spare is ended here by its
        // destructor.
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
        // A stream socket may take just part of a large frame, so the loop carries on from `sent`.
        // MSG_NOSIGNAL turns a closed channel into an error return instead of a SIGPIPE, which
        // would by default end the window.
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
    // The loader's id is known only after its first data was read in request(); before that there
    // is nothing to do.
    if (m_pid < 0 || m_loader < 0) return;
    ::kill(m_loader, SIGSTOP);
    // The loader is stopped around this call so that it cannot start further processes while its
    // descendants are being ended.
    const std::vector<pid_t> killed = qorvex::endDescendants(m_pid, m_loader);
    ::kill(m_loader, SIGCONT);
    // The loader reaps those that were its children (the keeper reaps the
    // rest); it waits for no other.
    if (!killed.empty()) tell({{"op", "reap"}, {"pids", killed}});
}

void ScriptWorker::forget() {
    // Whatever is left in the process group goes with it.
    ::kill(-m_pid, SIGKILL);
    // Back to the state before start(), so the next request() starts afresh. Nothing is waited for
    // here: callers must have reaped the keeper first.
    m_pid = m_loader = -1;
    m_greeted = false;
    m_socket = UniqueFd();
    m_exited = UniqueFd();
}

QString ScriptWorker::reap() {
    if (m_pid < 0) return QStringLiteral("not running");
    int status = 0;
    // A look without waiting comes first, to tell a process that ended by itself, whose status is
    // worth reporting, from one that has to be killed here.
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    const bool running = done == 0;
    if (running) {
        // The loader and all it started go first, while the keeper still
        // holds them (it is their subreaper).
        qorvex::endDescendants(m_pid);
        ::kill(-m_pid, SIGKILL);
        done = ::waitpid(m_pid, &status, 0);
    }
    forget();
    if (done <= 0) return QStringLiteral("is gone");
    return running ? QStringLiteral("was ended by the window") : describeStatus(status);
}

std::optional<int> ScriptWorker::endedStatus(std::chrono::milliseconds wait) {
    if (m_pid < 0) return std::nullopt;
    pollfd p{m_exited.get(), POLLIN, 0};
    // With a pidfd this sleeps up to `wait`, and a timeout or a failed poll counts as still
    // running. Without one there is no waiting, just the single look below.
    if (m_exited && ::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return std::nullopt;
    forget();
    return status;
}

QString ScriptWorker::ended() {
    // A process that closes its end is mostly on its way out: give it a moment.
    if (const std::optional<int> status = endedStatus(std::chrono::milliseconds(200))) return describeStatus(*status);
    reap();
    return QStringLiteral("closed its connection");
}

std::optional<QString> ScriptWorker::endedAfterReply() {
    // A longer grace than in ended(): a process that is being killed may need a moment before its
    // status can be read.
    const std::optional<int> status = endedStatus(std::chrono::seconds(1));
    if (!status) return std::nullopt;
    return QStringLiteral("ended (%1) while sending its result").arg(howItEnded(*status));
}

void ScriptWorker::end() {
    if (m_pid >= 0) reap();
}

nlohmann::json ScriptWorker::request(const nlohmann::json& request, const RequestControl& control) {
    if (m_pid < 0) start();
    const std::uint64_t id = ++m_lastRequest;
    nlohmann::json tagged = request;
    // Replaces an "id" the caller may have set; the frames that come back are matched against this
    // one.
    tagged["id"] = id;
    send(tagged);
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    std::string buffer;
    char chunk[65536];
    while (true) {
        // Whole frames first: progress frames are handed on, the reply returned.
        while (buffer.size() >= 4) {
            std::uint32_t length = 0;
            // Goes from the high byte down: 2C 01 00 00 gives 0x12C, 300. The cast to unsigned
            // char keeps bytes of 0x80 and above from being sign-extended.
            for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
            if (length > kMaxFrame) throw WorkerFailure(QStringLiteral("sent a frame that is too long (%1)").arg(reap()));
            // The rest of the frame has not arrived; what is there stays in the buffer until
            // further reads complete it.
            if (buffer.size() < 4 + std::size_t{length}) break;
            // The last argument makes bad JSON a discarded value instead of an exception, so it
            // ends in the WorkerFailure below.
            nlohmann::json body = nlohmann::json::parse(buffer.begin() + 4, buffer.begin() + 4 + length, nullptr, false);
            buffer.erase(0, 4 + std::size_t{length});
            if (body.is_discarded() || !body.is_object())
                throw WorkerFailure(QStringLiteral("sent something that is not a reply (%1)").arg(reap()));
            if (body.contains("loader")) {
                // The loader says which process it is, once, before anything else.
                if (body["loader"] != m_loader) throw WorkerFailure(QStringLiteral("sent a false greeting (%1)").arg(reap()));
                m_greeted = true;
                continue;
            }
            if (!m_greeted) throw WorkerFailure(QStringLiteral("sent a reply before its greeting (%1)").arg(reap()));
            // A frame without an id yields null here, which equals no number, and is turned down
            // as well.
            if (body.value("id", nlohmann::json()) != id)
                throw WorkerFailure(QStringLiteral("sent a reply to another request (%1)").arg(reap()));
            if (body.contains("progress")) {
                quiet.restart();
                if (!control.progress) continue;
                try {
                    // at() and get() throw when the frame is not a pair of percent and text;
                    // inside the try this ends the process just as an exception from the callback
                    // does.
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
        // Stop and deadline are asked only after all whole frames were handled, so a reply that
        // has already been read wins over both.
        if (control.stop && control.stop()) {
            reap();
            throw WorkerStopped(QStringLiteral("the load was stopped"));
        }
        // Counted from the moment the request was sent; progress frames do not extend it. A
        // deadline of 1500 ms reads "1.5 s".
        if (control.deadline && clock.elapsed() >= control.deadline->count()) {
            reap();
            throw WorkerTimeout(QStringLiteral("no reply in %1 s").arg(control.deadline->count() / 1000.0));
        }
        // Progress restarts `quiet` but not `clock`, so the callback gets the whole time since the
        // request was sent, in full seconds: 2400 ms gives 2.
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
        // A timeout or an interrupted poll leads back to the stop, deadline and waiting checks
        // above.
        if (ready <= 0) continue;
        // All the process sent before it ended is read first.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) throw WorkerFailure(ended());
        pid_t sender = -1;
        const ssize_t n = receiveFrom(m_socket.get(), chunk, sizeof(chunk), sender);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 0 is the end of the stream: no process holds the other end any more.
        if (n <= 0) throw WorkerFailure(ended());
        // The first to speak is the loader, the keeper's child, which no
        // script has run in yet; from then on only it is heard.
        if (m_loader < 0 && sender > 0 && parentOf(sender) == m_pid) m_loader = sender;
        // With keeper 100 and loader 101, data from 105 ends everything here. It is checked for
        // each read before the bytes join the buffer, so foreign data never mixes into a frame.
        if (sender != m_loader) {
            reap();
            throw WorkerFailure(QStringLiteral("was ended: process %1, which a script started, wrote on its channel").arg(sender));
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace script_catalog::detail
