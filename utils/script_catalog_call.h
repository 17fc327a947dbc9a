#pragma once
// Calling loader functions, from any thread (the volume-load worker's).
//
// Each call runs in a loader process of its own (script_worker.h): the
// script is imported there (within IMPORT_SECONDS), then the function gets
// the path as its one positional argument, and progress_callback=<callable>
// too when it has a parameter of that name; that callable takes
// (percent, text="") and hands them on to the caller's ProgressCallback on
// the calling thread. A call has no deadline; while the function reports
// nothing, the ProgressCallback hears once a second that it still runs.
// The process ends when the call returns.
//
// The result comes back as JSON with its arrays in one sealed shared-memory
// block, which the window reads into host arrays: the loader's own array is
// written into the block in the loader process, so an array on a file the
// loader mapped, or one the loader keeps and changes, is never seen by the
// window. The window checks every array (type, shape, size cap, place in
// the block) before it becomes a host value.
//
// Whatever the function does (raises, calls sys.exit() or os._exit(),
// crashes, runs out of memory, returns something unusable or an array past
// the size cap) fails that one call with a LoaderCallError naming the
// script, the function, the file and what happened; for an exception the
// message's first line is "script.function: ValueError: bad header" (the
// exception's own first line), the traceback follows: its first and last
// lines, each cut short, when it is long (a few kilobytes, for the status
// bar), in which case the whole traceback is logged once, and kept in
// traceback(). When `stop` says so,
// or the caller's ProgressCallback throws (a cancelled job), the process is
// ended at once: LoaderStopped, or the callback's exception, reaches the
// caller.

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"
#include "utils/script_catalog.h"

#include <functional>
#include <optional>

namespace script_catalog {

struct LoaderFunction {
    QString script;
    QString function;
    QString path;  // the script file

    QString name() const { return script + QLatin1Char('.') + function; }  // "script.function"
};

// The function `function` of script `script`, when it was loaded.
std::optional<LoaderFunction> find_loader_function(const LoadedFunctions& functions, const QString& script,
                                                   const QString& function);

// The caller asked the call to stop; the loader process has ended.
class LoaderStopped : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};

// Asked several times a second during a call: true stops it.
using StopRequest = std::function<bool()>;

class LoaderCallError : public qorvex::HostError {
public:
    LoaderCallError(const LoaderFunction& loader, const QString& message, const QString& pythonType = {},
                    const QString& traceback = {});
    const QString& script() const { return m_script; }
    const QString& function() const { return m_function; }
    // The Python exception's type ("ValueError"), empty when the function
    // returned normally but its result was unusable.
    const QString& pythonType() const { return m_type; }
    const QString& traceback() const { return m_traceback; }

private:
    QString m_script, m_function, m_type, m_traceback;
};

// The function's result as a host value (None gives null).
qorvex::Value call_loader_function(const LoaderFunction& loader, const QString& path,
                                   const qorvex::ProgressCallback& progress = {}, const StopRequest& stop = {});
// A volume loader's result: a 3-D numeric array (frames, rows, A-scans) the
// views can show (volumeViewProblem), a boolean one as uint8 0 and 1, or
// null when the loader returned None.
qorvex::ArrayPtr call_volume_loader(const LoaderFunction& loader, const QString& path,
                                    const qorvex::ProgressCallback& progress = {}, const StopRequest& stop = {});
// A segmentation loader's result: a curve set dictionary checked by
// validate_curve, or one wrapped under "curve" (as segmentation files hold
// it), or null when the loader returned None.
qorvex::CurveSetPtr call_curve_loader(const LoaderFunction& loader, const QString& path,
                                      const qorvex::ProgressCallback& progress = {}, const StopRequest& stop = {});

}  // namespace script_catalog
