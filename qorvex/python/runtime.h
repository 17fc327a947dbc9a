#pragma once
// The process's embedded Python interpreter (CPython 3.11 with NumPy).
//
// One interpreter per process, started on first use by ensureStarted(), on
// whichever thread asks first (in the application that is the GUI thread).
// It is started without Python's signal handlers (the host keeps Ctrl-C),
// with nothing of the working folder or the program's folder on sys.path and
// without writing bytecode. Once started, no thread holds the GIL: a thread
// that calls into Python takes it for that call only (GilLock) and never
// while it waits for another thread or runs a modal dialog.
//
// Python objects kept in C++ records are PyHandles: shared pointers whose
// deleter takes the GIL, so they can be copied and dropped on any thread.
// Python errors are turned into C++ values or HostErrors inside the GIL
// scope; nothing here prints them (a pending SystemExit printed by the
// interpreter would end the process).

#include <QString>

#include <memory>

struct _object;  // PyObject

namespace qorvex {

using PyHandle = std::shared_ptr<_object>;

namespace python {

// Starts the interpreter unless it runs already; throws HostError when it
// cannot start or has been finalized.
void ensureStarted();
bool isStarted();
// Ends the interpreter for good (tests, and hosts that want a clean exit).
// Call it on the thread that started the interpreter, after every other
// thread has left Python; PyHandles dropped afterwards release nothing.
// Throws HostError on another thread. Does nothing when it never started.
void finalize();

// Whether the calling thread holds the GIL.
bool gilHeld();

// Holds the GIL for its lifetime (re-entrant). Starts the interpreter when
// needed.
class GilLock {
public:
    GilLock();
    ~GilLock();
    GilLock(const GilLock&) = delete;
    GilLock& operator=(const GilLock&) = delete;

private:
    int m_state;
};

// Lets go of the GIL for its lifetime; for a thread that holds it and is
// about to wait or call back into C++ that may wait.
class GilRelease {
public:
    GilRelease();
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    void* m_thread;
};

// Takes over a new reference (call with the GIL held).
PyHandle adopt(_object* newReference);
// Shares a borrowed reference (call with the GIL held).
PyHandle share(_object* borrowed);

}  // namespace python
}  // namespace qorvex
