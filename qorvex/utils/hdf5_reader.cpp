// Runs the reader program on a file and turns what it says, or how it
// ended, into the value read or the reason the file is refused.

// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/task_group.h>

#include "qorvex/utils/hdf5_reader.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/child_spawn.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_reader_channel.h"
#include "qorvex/utils/hdf5_reader_result.h"
#include "qorvex/utils/stored_bytes.h"
#include "qorvex/workers/current_job.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace qorvex::fileio {

namespace {

constexpr char kProgramName[] = "strataview-file-read";
// The time a read may take: a base, and more for each byte of the file at a
// rate far below any disk's and any parser's.
constexpr std::int64_t kBaseMs = 2000;
constexpr std::int64_t kSlowestBytesPerMs = 256;
// A read whose reader is stopped from outside is made this many times.
constexpr int kAttempts = 2;
// How often a wait looks whether its job was cancelled.
constexpr int kCancelPollMs = 100;
constexpr std::uint64_t kMessageMargin = std::uint64_t{64} << 20;

// The reader program, beside the library (or the program) this code is part of.
const std::string& readerProgram() {
    // Never destroyed: a spare may be started on its own thread while the
    // process exits.
    static const std::string& program = *new std::string([] {
        Dl_info info{};
        link_map* object = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&readInReaderProcess), &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || !object)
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
    }());
    return program;
}

// A signal a process gets by its own fault (a bad access, an abort, a
// limit it went past); any other one that ended a reader came from outside.
bool ownFault(int signal) {
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ})
        if (signal == s) return true;
    return false;
}

QString crashText(int status) {
    if (WIFSIGNALED(status)) {
        const char* what = sigdescr_np(WTERMSIG(status));
        return QStringLiteral("reading it crashes (%1)").arg(what ? QString::fromUtf8(what) : QString::number(WTERMSIG(status)));
    }
    return QStringLiteral("reading it fails (exit status %1)").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Runs `start` on a thread that lasts as long as the process (one per
// process: a forked one makes its own), and returns what it gives. A
// reader dies with the thread that started it (PR_SET_PDEATHSIG follows
// threads, not processes), so every reader is started there.
template <class Start> auto onLastingThread(Start start) -> decltype(start()) {
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;
    };
    // Never destroyed: a spare may be started while the process exits.
    static std::mutex& guard = *new std::mutex;
    static Queue* queue = nullptr;
    static pid_t owner = 0;
    Queue* q = nullptr;
    {
        const std::lock_guard lock(guard);
        if (!queue || owner != ::getpid()) {
            auto* fresh = new Queue;
            std::thread([fresh] {
                while (true) {
                    std::unique_lock lock(fresh->mutex);
                    fresh->ready.wait(lock, [fresh] { return !fresh->tasks.empty(); });
                    const std::function<void()> task = std::move(fresh->tasks.front());
                    fresh->tasks.pop_front();
                    lock.unlock();
                    task();
                }
            }).detach();
            queue = fresh;
            owner = ::getpid();
        }
        q = queue;
    }
    std::packaged_task<decltype(start())()> task(std::move(start));
    auto result = task.get_future();
    {
        const std::lock_guard lock(q->mutex);
        q->tasks.emplace_back([&task] { task(); });
    }
    q->ready.notify_one();
    return result.get();
}

// A reader started ahead of its request, so that loading the program and
// its libraries is not paid while a file waits: each read takes the spare
// and, once it is done (not while it reads on all cores), starts the next
// one. A process forked from this one has a copy of the record but not the
// child, and starts its own.
class SpareReader {
public:
    struct Process {
        pid_t pid = -1;
        int socket = -1;
    };

    // The spare reader when one is waiting, else a new one (pid -1 when it
    // cannot be started, with the error number in `error`).
    static Process take(int& error) {
        Process p;
        {
            const std::lock_guard lock(mutex());
            std::swap(p, spare());
            if (owner() != ::getpid()) {
                // Not this process's child: leave the socket to its owner.
                p = {};
                owner() = ::getpid();
            }
        }
        error = 0;
        if (p.pid > 0 && ::waitpid(p.pid, nullptr, WNOHANG) != 0) {
            ::close(p.socket);
            p = {};
        }
        if (p.pid < 0) p = startOnLastingThread(error);
        return p;
    }

    // Starts a spare reader when none is waiting, on a thread of its own so
    // that the read that took the last one need not wait for the start.
    // Without a thread there is no spare: the next read starts its own.
    static void replenishLater() noexcept {
        try {
            std::thread([] {
                try {
                    replenish();
                } catch (const std::exception&) {  // no spare this time
                }
            }).detach();
        } catch (const std::system_error&) {
        }
    }

private:
    static void replenish() {
        {
            const std::lock_guard lock(mutex());
            if (spare().pid > 0 && owner() == ::getpid()) return;
        }
        int error = 0;
        Process next = startOnLastingThread(error);
        const std::lock_guard lock(mutex());
        if (owner() != ::getpid()) {
            spare() = {};
            owner() = ::getpid();
        }
        if (spare().pid < 0) std::swap(spare(), next);
        if (next.pid > 0) {
            // One is waiting already: this one ends when it finds its
            // channel closed, after its rehearsal (a kill would leave the
            // rehearsal's file behind).
            ::close(next.socket);
            ::waitpid(next.pid, nullptr, 0);
        }
    }

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Process& spare() {
        static Process p;
        return p;
    }
    static pid_t& owner() {
        static pid_t pid = ::getpid();
        return pid;
    }

    static Process startOnLastingThread(int& error) {
        try {
            return onLastingThread([&error] { return start(error); });
        } catch (const std::system_error& e) {
            error = e.code().value();
            return {};
        }
    }

    static Process start(int& error) {
        Process p;
        const std::string& program = readerProgram();
        if (program.empty()) {
            error = ENOENT;
            return p;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            error = errno;
            return p;
        }
        QByteArray parent = QByteArray::number(::getpid());
        char* argv[] = {const_cast<char*>(kProgramName), parent.data(), nullptr};
        error = spawnChild(program.c_str(), argv, fds[1], false, p.pid);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            p.pid = -1;
            return p;
        }
        p.socket = fds[0];
        return p;
    }
};

// Why the reader's talk ended early.
struct ReaderGone {};
struct ReaderLate {};
struct JobCancelled {};
// A reader ended by a signal from outside, not by the file.
struct ReaderStopped {
    int signal;
};

// One run of the reader program: its process, its socket and what it sent.
class ReaderRun {
public:
    ReaderRun(const QString& path, const char* operation, const QStringList& arguments) : m_path(path) {
        int error = 0;
        const SpareReader::Process reader = SpareReader::take(error);
        if (reader.pid < 0)
            refuse(error == ENOENT && readerProgram().empty()
                       ? QStringLiteral("the reader program cannot be found")
                       : QStringLiteral("the reader cannot be started (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
        m_pid = reader.pid;
        m_socket = reader.socket;
        m_exited = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        // The request: its words, each ended by a zero byte, after their
        // length. The path is made absolute: a spare reader keeps the working
        // folder of the moment it was started.
        QByteArray request;
        for (const QByteArray& w : {QByteArray(operation), QFile::encodeName(QFileInfo(path).absoluteFilePath()),
                                    QByteArray::number(FileIO::readSizeCap())})
            request += w + '\0';
        for (const QString& a : arguments) request += a.toUtf8() + '\0';
        const auto length = static_cast<std::uint32_t>(request.size());
        request.prepend(reinterpret_cast<const char*>(&length), sizeof length);
        // A reader that is gone is told apart when its answer is awaited.
        for (qsizetype at = 0; at < request.size();) {
            const ssize_t n = ::send(m_socket, request.constData() + at, static_cast<std::size_t>(request.size() - at), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
        }
        const std::int64_t size = std::max<std::int64_t>(0, QFileInfo(path).size());
        m_allowedMs = kBaseMs + size / kSlowestBytesPerMs;
        m_deadline = Clock::now() + std::chrono::milliseconds(m_allowedMs);
    }

    ~ReaderRun() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
        if (m_exited >= 0) ::close(m_exited);
        if (m_socket >= 0) ::close(m_socket);
        SpareReader::replenishLater();
    }

    ReaderRun(const ReaderRun&) = delete;
    ReaderRun& operator=(const ReaderRun&) = delete;

    // The next frame; its descriptors go to `memory`.
    reader::Frame next(json& payload) {
        reader::Header header{};
        readExact(&header, sizeof header);
        // Arrays travel in the message up to the size cap; names and texts beside them.
        const auto limit = static_cast<std::uint64_t>(FileIO::readSizeCap()) + kMessageMargin;
        if (header.bytes > limit) refuse(QStringLiteral("the reader sent a message past the size limit"));
        std::vector<std::uint8_t> body(header.bytes);
        readExact(body.data(), body.size());
        if (m_received != header.descriptors) refuse(QStringLiteral("the reader sent a damaged message"));
        m_received = 0;
        payload = json::from_cbor(body, true, false);
        if (payload.is_discarded()) refuse(QStringLiteral("the reader sent a damaged message"));
        return static_cast<reader::Frame>(header.frame);
    }

    // Waits for the reader to end once its answer is in; a refusal unless it
    // ended well or was stopped from outside (the answer is whole).
    void finish() {
        const int status = reap();
        if (WIFSIGNALED(status) && !ownFault(WTERMSIG(status))) return;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) refuse(crashText(status));
    }

    // How the reader ended, when it ended before its answer: stopped from
    // outside (ReaderStopped), or a refusal.
    [[noreturn]] void ended() {
        const int status = reap();
        if (WIFSIGNALED(status) && !ownFault(WTERMSIG(status))) throw ReaderStopped{WTERMSIG(status)};
        refuse(crashText(status));
    }

    [[noreturn]] void late() {
        ::kill(m_pid, SIGKILL);
        reap();
        refuse(QStringLiteral("reading it does not finish within %1 s").arg(static_cast<double>(m_allowedMs) / 1000.0, 0, 'g', 3));
    }

    [[noreturn]] void refuse(const QString& why) const {
        throw HostError(QStringLiteral("Cannot read %1: the file is damaged: %2").arg(quoted(m_path), why));
    }

    reader::ReceivedMemory memory;

private:
    int reap() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

    // Waits until the socket has something, the job is cancelled or the
    // deadline passes.
    void await() {
        while (true) {
            if (workers::currentJobCancelled()) throw JobCancelled{};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0) throw ReaderLate{};
            // The reader's exit is watched too, not only the socket: a process
            // forked elsewhere in the meantime may hold the socket's other end.
            pollfd p[2] = {{m_socket, POLLIN, 0}, {m_exited, POLLIN, 0}};
            const int n = ::poll(p, m_exited >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, kCancelPollMs)));
            if (n > 0 && p[0].revents) return;
            if (n > 0 && p[1].revents) throw ReaderGone{};
            if (n < 0 && errno != EINTR) throw ReaderGone{};
        }
    }

    void readExact(void* to, std::size_t bytes) {
        auto* at = static_cast<char*>(to);
        while (bytes > 0) {
            await();
            iovec part{at, bytes};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * reader::kDescriptorsPerFrame)];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                        memory.add(fd);
                        ++m_received;
                    }
                }
            if (n <= 0 || (message.msg_flags & MSG_CTRUNC)) throw ReaderGone{};
            at += n;
            bytes -= static_cast<std::size_t>(n);
        }
    }

    QString m_path;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_exited = -1;
    std::int64_t m_allowedMs = kBaseMs;
    std::uint32_t m_received = 0;  // descriptors of the frame being read
    Clock::time_point m_deadline;
};

// Runs `partRead` on the blocks of a volume as the reader places them.
class PlacedParts {
public:
    explicit PlacedParts(const PartCallback& partRead) : m_partRead(partRead) {}
    ~PlacedParts() { m_tasks.wait(); }

    void volume(const json& v, reader::ReceivedMemory& memory) {
        std::int64_t total = 0;
        m_volume = reader::decodeArray(v, memory, total);
        if (m_volume->ndim() != 3 || !m_volume->isContiguous()) throw ValueError(QStringLiteral("a volume that is not a 3-D array"));
    }

    // Whether a block went to partRead.
    bool handed() const { return m_handed; }

    void placed(const json& w) {
        if (!m_partRead) return;
        if (!m_volume) throw ValueError(QStringLiteral("a block of no volume"));
        const std::int64_t d1 = m_volume->dim(1), d2 = m_volume->dim(2);
        const auto plane = w.value("plane", std::int64_t{-1}), planes = w.value("planes", std::int64_t{-1});
        const auto row = w.value("row", std::int64_t{-1}), rows = w.value("rows", std::int64_t{-1});
        if (plane < 0 || planes <= 0 || row < 0 || rows <= 0 || plane > d2 - planes || row > d1 - rows)
            throw ValueError(QStringLiteral("a block outside the volume"));
        ArrayPtr part = NdArray::fromBuffer(m_volume->dtype(), {m_volume->dim(0), rows, planes}, {d1 * d2, d2, 1}, row * d2 + plane,
                                            m_volume->buffer());
        m_handed = true;
        m_tasks.run([this, part = std::move(part), row] {
            if (m_failed.load()) return;
            try {
                m_partRead(*part, row);
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                if (!m_failed.exchange(true)) m_error = std::current_exception();
            }
        });
    }

    // Waits for the calls under way; rethrows the first exception of one.
    void finish() {
        m_tasks.wait();
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    const PartCallback& m_partRead;
    ArrayPtr m_volume;
    tbb::task_group m_tasks;
    bool m_handed = false;
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::exception_ptr m_error;
};

// One read by one reader; `handed` tells whether blocks went to partRead.
Value readOnce(const QString& path, const char* operation, const QStringList& arguments, const ProgressCallback& progress,
               const PartCallback& partRead, bool& handed) {
    ReaderRun run(path, operation, arguments);
    PlacedParts parts(partRead);
    json payload;
    json storedAsIs;
    json storedRuns;
    reader::Frame end = reader::Failure;
    try {
        for (bool more = true; more;) {
            switch (end = run.next(payload)) {
            case reader::Descriptors: break;
            case reader::Progress:
                if (progress) progress(payload.value("percent", 0), QString::fromStdString(payload.value("text", std::string())));
                break;
            case reader::Volume: parts.volume(payload, run.memory); break;
            case reader::Placed: parts.placed(payload); break;
            case reader::StoredAsIs: storedAsIs = std::move(payload); break;
            case reader::StoredRuns: storedRuns = std::move(payload); break;
            case reader::Result:
            case reader::Failure: more = false; break;
            default: throw ValueError(QStringLiteral("a message of an unknown kind"));
            }
        }
    } catch (const ReaderGone&) {
        parts.finish();
        handed = parts.handed();
        run.ended();
    } catch (const ReaderLate&) {
        parts.finish();
        run.late();
    } catch (const JobCancelled&) {
        throw HostError(QStringLiteral("Reading %1 was cancelled").arg(quoted(path)));
    } catch (const ValueError& e) {
        run.refuse(QStringLiteral("the reader sent %1").arg(e.message()));
    }
    parts.finish();
    Value v;
    if (end == reader::Result) {
        try {
            v = reader::decodeValue(payload, run.memory);
        } catch (const ValueError& e) {
            // An array past the size cap is unusable data, as in this process.
            throw ValueError(QStringLiteral("Cannot read %1: %2").arg(quoted(path), e.message()));
        }
    }
    // The bytes of a volume stored as is are read while the reader exits:
    // they are the result (a MAT volume), or its image (a TIFF stack).
    if (end == reader::Result && v.isNull() && storedAsIs.is_object()) v = Value(readStoredAsIs(path, storedAsIs, partRead));
    if (end == reader::Result && v.isDict() && storedRuns.is_object()) {
        ValueDict stack = v.asDict();
        if (const Value* image = stack.find(QStringLiteral("image")); image && image->isNull()) {
            stack.insert(QStringLiteral("image"), Value(readStoredRuns(path, storedRuns, progress, partRead)));
            v = Value(std::move(stack));
        }
    }
    run.finish();
    if (end == reader::Result) return v;
    const QString message = QString::fromStdString(payload.value("message", std::string()));
    if (payload.value("kind", std::string()) == "value") throw ValueError(message);
    throw HostError(message);
}

}  // namespace

Value readInReaderProcess(const QString& path, const char* operation, const QStringList& arguments, const ProgressCallback& progress,
                          const PartCallback& partRead) {
    // A reader stopped from outside says nothing of the file: a fresh one
    // reads it again (unless blocks went to partRead already), once.
    for (int attempt = 1;; ++attempt) {
        bool handed = false;
        try {
            return readOnce(path, operation, arguments, progress, partRead, handed);
        } catch (const ReaderStopped& stopped) {
            if (attempt == kAttempts || handed)
                throw HostError(QStringLiteral("Cannot read %1: the reader was stopped (signal %2)").arg(quoted(path)).arg(stopped.signal));
            qCWarning(lcFileIO, "The reader of %s was stopped (signal %d); reading it again", qUtf8Printable(quoted(path)), stopped.signal);
        }
    }
}

}  // namespace qorvex::fileio
