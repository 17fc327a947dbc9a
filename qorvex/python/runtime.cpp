/*
 * Starts and ends the process's one CPython interpreter and manages C++ references to its objects.
 * g_state goes from NotStarted to Running in ensureStarted and through Ending to Ended in
 * finalize; nothing moves it back. Starting leaves the GIL free, with the starter's thread state
 * parked in g_starterState until finalize restores it. GilLock may start the interpreter, whereas
 * release, the deleter of a PyHandle, never does.
 */
#include "qorvex/python/runtime.h"

#include "qorvex/core/errors.h"

#include <Python.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace qorvex::python {

namespace {

enum class State { NotStarted, Running, Ending, Ended };

std::mutex g_mutex;
std::atomic<State> g_state{State::NotStarted};
PyThreadState* g_starterState = nullptr;
// Set before g_state becomes Running, so a thread that has seen Running or Ending may read it
// without the mutex.
std::thread::id g_starter;
// Keeps the text of a failed start: later calls throw it again instead of retrying.
QString g_startError;

QString statusText(const PyStatus& status) {
    QString text = QString::fromUtf8(status.err_msg ? status.err_msg : "unknown error");
    if (status.func) text = QStringLiteral("%1: %2").arg(QString::fromUtf8(status.func), text);
    return text;
}

void start() {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    // Environment variables (PYTHONPATH for a loader's own packages) and the
    // user's site-packages count as for Debian's python3; the rest stays
    // isolated: no signal handlers, no unsafe sys.path entry, no bytecode.
    config.isolated = 0;
    config.use_environment = 1;
    config.user_site_directory = 1;
    config.safe_path = 1;
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    config.parse_argv = 0;
    struct sigaction hostInterrupt {};
    sigaction(SIGINT, nullptr, &hostInterrupt);
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, QORVEX_PYTHON_EXECUTABLE);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        throw HostError(QStringLiteral("The embedded Python interpreter could not start: %1").arg(statusText(status)));
    // The signal module puts Python's SIGINT handler in place when it is first
    // imported, whatever the configuration says: import it now, then give
    // Ctrl-C back to the host.
    Py_XDECREF(PyImport_ImportModule("signal"));
    PyErr_Clear();
    sigaction(SIGINT, &hostInterrupt, nullptr);
    // Initialisation leaves this thread holding the GIL. Without giving it up here, a GilLock on
    // another thread would block.
    g_starterState = PyEval_SaveThread();
    g_starter = std::this_thread::get_id();
}

}  // namespace

void ensureStarted() {
    if (g_state.load(std::memory_order_acquire) == State::Running) return;
    std::lock_guard lock(g_mutex);
    // Looked at again under the mutex, since another thread may have finished starting while this
    // one waited.
    switch (g_state.load()) {
    case State::Running: return;
    case State::Ending:
    case State::Ended: throw HostError(QStringLiteral("The embedded Python interpreter has been shut down"));
    case State::NotStarted: break;
    }
    if (!g_startError.isEmpty()) throw HostError(g_startError);
    if (Py_IsInitialized()) {
        g_startError = QStringLiteral("The embedded Python interpreter was started by someone else");
        throw HostError(g_startError);
    }
    try {
        start();
    } catch (const HostError& e) {
        g_startError = e.message();
        throw;
    }
    g_state.store(State::Running, std::memory_order_release);
}

bool isStarted() { return g_state.load(std::memory_order_acquire) == State::Running; }

void finalize() {
    std::lock_guard lock(g_mutex);
    if (g_state.load() != State::Running) return;
    if (std::this_thread::get_id() != g_starter)
        throw HostError(QStringLiteral("The embedded Python interpreter must end on the thread that started it"));
    // Ending must be stored before Py_FinalizeEx: handles dropped on this thread during the
    // shutdown still release their objects, while those dropped on other threads return without
    // entering Python.
    g_state.store(State::Ending);
    PyEval_RestoreThread(g_starterState);
    Py_FinalizeEx();
    g_starterState = nullptr;
    g_state.store(State::Ended);
}

bool gilHeld() { return isStarted() && PyGILState_Check() != 0; }

GilLock::GilLock() {
    ensureStarted();
    // The value tells whether this thread already held the GIL. The destructor must hand back this
    // same value, which is what lets locks nest.
    m_state = static_cast<int>(PyGILState_Ensure());
}

GilLock::~GilLock() { PyGILState_Release(static_cast<PyGILState_STATE>(m_state)); }

GilRelease::GilRelease() : m_thread(PyEval_SaveThread()) {}

GilRelease::~GilRelease() { PyEval_RestoreThread(static_cast<PyThreadState*>(m_thread)); }

namespace {

void release(PyObject* object) {
    if (!object) return;
    const State state = g_state.load(std::memory_order_acquire);
    // While the interpreter ends, only the ending thread may still enter it.
    const bool usable =
        state == State::Running || (state == State::Ending && std::this_thread::get_id() == g_starter);
    // The reference is given up unreleased, since touching an object of an ended interpreter could
    // crash.
    if (!usable) return;
    const PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(object);
    PyGILState_Release(gil);
}

}  // namespace

PyHandle adopt(PyObject* newReference) { return PyHandle(newReference, &release); }

// Null is allowed: Py_XINCREF ignores it and release returns at once.
PyHandle share(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return adopt(borrowed);
}

}  // namespace qorvex::python
