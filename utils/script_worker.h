#pragma once
// The loader process (private to script_catalog): Debian's python3 running
// our driver (script_driver.py), so that nothing a loader script does, an
// endless loop, os._exit, a crash in a compiled module, memory without end,
// can reach the window. A ScriptWorker owns one such process, started on the
// first request; requests go one at a time over a socket pair, as frames of
// a 4-byte little-endian length and JSON. The process runs in a process
// group of its own, with standard input from /dev/null, standard output and
// error on the window's standard error, an address-space limit
// (loaderMemoryLimit) and nothing of the window's descriptors but the
// socket; it is the subreaper of whatever a script starts in it, and ends
// itself, and all of that, when the window's process is gone.
//
// A request that cannot get its reply, or whose process ends while a child
// of it still holds the channel, ends the process (everything it started,
// then SIGTERM to its group, SIGKILL after a grace period) and throws:
// WorkerStopped when the
// caller asked to stop, WorkerTimeout when its deadline passed,
// WorkerFailure when the process ended or broke the protocol (the text says
// how: "exited with status 1", "crashed: Segmentation fault (signal 11)").
// The next request starts a new process.

#include "qorvex/core/errors.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace script_catalog::detail {

class WorkerFailure : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};
class WorkerTimeout : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};
class WorkerStopped : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};

// A descriptor closed when the holder goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct RequestControl {
    // How long the reply may take; none: no limit.
    std::optional<std::chrono::milliseconds> deadline;
    // Asked several times a second while waiting; true ends the process.
    std::function<bool()> stop;
    // Progress frames of the request. Whatever it throws ends the process
    // and is rethrown.
    std::function<void(int percent, const QString& text)> progress;
    // Called about once a second while no progress frame came.
    std::function<void(int seconds)> waiting;
};

// A JSON string as text, a leading U+FEFF kept; empty for anything else.
QString jsonText(const nlohmann::json& j);

// Half the machine's memory, at least 2 GiB: the address space a loader
// process may use.
std::uint64_t loaderMemoryLimit();

class ScriptWorker {
public:
    ScriptWorker() = default;
    ~ScriptWorker();
    ScriptWorker(const ScriptWorker&) = delete;
    ScriptWorker& operator=(const ScriptWorker&) = delete;

    // Starts the process now, unless one runs; the driver then loads NumPy
    // while it waits for its first request.
    void start();
    // True while the process runs and was started in the environment the
    // window has now.
    bool ready() const;
    // The reply.
    nlohmann::json request(const nlohmann::json& request, const RequestControl& control = {});
    // Sends a frame that gets no reply, between requests, without waiting:
    // a frame the channel has no room for is dropped. Not to be called by
    // two threads at once.
    void tell(const nlohmann::json& note) const;
    // Ends every process the loader process started, and theirs (the
    // loader process is their subreaper), leaving it running.
    void endStarted() const;
    // Ends the process, if one runs, and every process it started.
    void end();
    // The process id, -1 when none runs.
    pid_t pid() const { return m_pid; }

private:
    void send(const nlohmann::json& request);
    // Ends the process and says how it ended ("exited with status 1").
    QString reap();
    // The process closed its end of the channel: how it ended.
    QString ended();

    pid_t m_pid = -1;
    UniqueFd m_socket;
    UniqueFd m_exited;  // the process's pidfd
    QByteArray m_environment;
};

// A started loader process for one call: the one prepareWarmWorker() left
// when it is still ready(), else a new one.
std::unique_ptr<ScriptWorker> takeWarmWorker();
// Starts a process for the next call, unless one is ready: called when a
// call ends, so that the next call does not wait for Python and NumPy to
// load, and this one does not share the machine with their loading.
void prepareWarmWorker() noexcept;

}  // namespace script_catalog::detail
