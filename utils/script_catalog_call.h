#pragma once
// Calling loader functions, from any thread (the volume-load worker's).
//
// A call takes the GIL only while the function runs and while its result
// becomes host values; arrays are then made C-contiguous without the GIL
// (an array that is C-contiguous already is shared with NumPy, not copied).
// The function gets the path as its one positional argument, and
// progress_callback=<callable> too when it has a parameter of that name;
// that callable takes (percent, text="") and hands them on to the caller's
// ProgressCallback on the calling thread, without the GIL.
//
// Whatever the function does (raises, calls sys.exit(), returns something
// unusable or an array past the size cap) fails that one call with a
// LoaderCallError naming the script, the function, the file and the Python
// exception with its traceback. An exception thrown by the caller's
// ProgressCallback (a cancelled job) stops the function (it sees a
// LoaderStopped, a BaseException) and is rethrown to the caller unchanged.

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"
#include "utils/script_catalog.h"

#include <optional>

namespace script_catalog {

struct LoaderFunction {
    QString script;
    QString function;
    qorvex::PyHandle callable;

    QString name() const { return script + QLatin1Char('.') + function; }  // "script.function"
};

// The function `function` of script `script`, when it was loaded.
std::optional<LoaderFunction> find_loader_function(const LoadedFunctions& functions, const QString& script,
                                                   const QString& function);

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
                                   const qorvex::ProgressCallback& progress = {});
// A volume loader's result: a 3-D numeric array (frames, rows, A-scans), or
// null when the loader returned None.
qorvex::ArrayPtr call_volume_loader(const LoaderFunction& loader, const QString& path,
                                    const qorvex::ProgressCallback& progress = {});
// A segmentation loader's result: a curve set dictionary checked by
// validate_curve, or null when the loader returned None.
qorvex::CurveSetPtr call_curve_loader(const LoaderFunction& loader, const QString& path,
                                      const qorvex::ProgressCallback& progress = {});

}  // namespace script_catalog
