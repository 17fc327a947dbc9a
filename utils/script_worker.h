#pragma once
// The loader process (private to script_catalog): Debian's python3 running
// our driver (script_driver.py), so that nothing a loader script does, an
// endless loop, os._exit, a crash in a compiled module, memory without end,
// can reach the window. A ScriptWorker owns one such process, started on the
// first request; requests go one at a time over a socket pair, as frames of
// a 4-byte little-endian length and JSON. The process runs in a process
// group of its own, with standard input from /dev/null, standard output and
// error on the window's standard error and nothing of the window's
// descriptors but the socket. It is a keeper that runs no script: its child,
// the loader, serves the requests under an address-space limit
// (loaderMemoryLimit), while the keeper is the subreaper of whatever a
// script starts; when the loader ends, however it ends, the keeper ends all
// of that and then ends as the loader did. Both end, and all of that, when
// the window's process is gone.
//
// Every request carries an id that its progress frames and its reply must
// repeat, and only the loader is heard: data any other process writes on
// the channel (a process a script forked) ends the process.
//
// A request that cannot get its reply, or whose process ends while a child
// of it still holds the channel, ends the process (everything it started,
// then its group) and throws: WorkerStopped when the caller asked to stop,
// WorkerTimeout when its deadline passed, WorkerFailure when the process
// ended or broke the protocol (the text says how: "exited with status 1",
// "crashed: Segmentation fault (signal 11)"). The next request starts a new
// process.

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
    // Ends every process the loader started, and theirs (the keeper is
    // their subreaper), leaving the loader running; the loader reaps those
    // that were its children.
    void endStarted() const;
    // Ends the process, if one runs, and every process it started.
    void end();
    // The loader's process id (where a result's arrays are), -1 before it
    // spoke.
    pid_t pid() const { return m_loader; }
    // After a reply whose arrays could not be read: when the process ended
    // meanwhile, "ended (killed, signal 9 — perhaps for want of memory)
    // while sending its result"; none while it runs.
    std::optional<QString> endedAfterReply();

private:
    void send(const nlohmann::json& request);
    // Ends the process and says how it ended ("exited with status 1", or
    // "was ended by the window" when it had to end it).
    QString reap();
    // The process closed its end of the channel: how it ended.
    QString ended();
    // The status of the process, once it ended by itself within `wait`
    // (reaped then); none while it runs.
    std::optional<int> endedStatus(std::chrono::milliseconds wait);
    // Lets go of an ended process.
    void forget();

    pid_t m_pid = -1;     // the keeper
    pid_t m_loader = -1;  // the keeper's child that serves the requests
    bool m_greeted = false;
    std::uint64_t m_lastRequest = 0;
    UniqueFd m_socket;
    UniqueFd m_exited;  // the keeper's pidfd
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
