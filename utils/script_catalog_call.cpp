#include "utils/script_catalog_call.h"

#include "qorvex/python/array_copy.h"
#include "qorvex/python/py_convert.h"
#include "utils/script_catalog_python.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace py = pybind11;
using namespace qorvex;

namespace script_catalog {

namespace {

// What the progress callable handed to a loader shares with the call. The
// callable may outlive the call (a loader can keep it): once the call ended
// it reports nothing more.
struct ProgressState {
    ProgressCallback progress;
    bool active = true;              // read and written with the GIL held
    std::exception_ptr stoppedWith;  // the caller's exception that stopped the loader
};

py::cpp_function progressCallable(const std::shared_ptr<ProgressState>& state) {
    return py::cpp_function(
        [state](py::handle percent, py::handle text) {
            if (!state->active || !state->progress) return;
            double value = PyFloat_AsDouble(percent.ptr());
            if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            const int clamped = std::isnan(value) ? 0 : static_cast<int>(std::clamp(value, 0.0, 100.0));
            const QString message = python::textOf(text);
            std::exception_ptr failure;
            {
                python::GilRelease release;
                try {
                    state->progress(clamped, message);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (!failure) return;
            state->stoppedWith = failure;
            state->active = false;
            PyErr_SetString(script_catalog::detail::helperModule().attr("LoaderStopped").ptr(), "the load was stopped");
            throw py::error_already_set();
        },
        py::arg("percent"), py::arg("text") = "");
}

QString describe(const Value& v) {
    if (v.isArray()) return QStringLiteral("a %1-D array of shape %2").arg(v.asArray()->ndim()).arg(v.asArray()->shapeText());
    return QStringLiteral("a value of type '%1'").arg(v.typeName());
}

QString unusable(const LoaderFunction& loader, const QString& path, const QString& why) {
    return QStringLiteral("Loader function '%1' returned an unusable result for '%2':\n%3").arg(loader.name(), path, why);
}

}  // namespace

LoaderCallError::LoaderCallError(const LoaderFunction& loader, const QString& message, const QString& pythonType,
                                 const QString& traceback)
    : HostError(message), m_script(loader.script), m_function(loader.function), m_type(pythonType), m_traceback(traceback) {}

std::optional<LoaderFunction> find_loader_function(const LoadedFunctions& functions, const QString& script,
                                                   const QString& function) {
    const auto s = functions.find(script);
    if (s == functions.end()) return std::nullopt;
    const auto f = s->second.find(function);
    if (f == s->second.end() || !f->second) return std::nullopt;
    return LoaderFunction{script, function, f->second};
}

Value call_loader_function(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress) {
    if (!loader.callable)
        throw LoaderCallError(loader, QStringLiteral("Loader function '%1' is not loaded").arg(loader.name()));
    auto state = std::make_shared<ProgressState>();
    state->progress = progress;
    Value result;
    {
        python::GilLock gil;
        try {
            const py::handle function(loader.callable.get());
            const py::str pathText(path.toStdString());
            py::object out;
            try {
                if (detail::helperModule().attr("accepts_progress")(function).cast<bool>())
                    out = function(pathText, py::arg("progress_callback") = progressCallable(state));
                else out = function(pathText);
            } catch (...) {
                state->active = false;
                throw;
            }
            state->active = false;
            result = python::toValue(out, QStringLiteral("result"));
        } catch (py::error_already_set& e) {
            if (state->stoppedWith) std::rethrow_exception(state->stoppedWith);
            throw LoaderCallError(loader,
                                  QStringLiteral("Loader function '%1' failed on '%2':\n%3")
                                      .arg(loader.name(), path, python::tracebackText(e)),
                                  python::exceptionTypeName(e), python::tracebackText(e));
        } catch (const python::ConversionError& e) {
            throw LoaderCallError(loader, unusable(loader, path, e.message()));
        }
    }
    python::makeArraysContiguous(result);
    return result;
}

ArrayPtr call_volume_loader(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress) {
    const Value v = call_loader_function(loader, path, progress);
    if (v.kind() == Value::Kind::Null) return nullptr;
    if (!v.isArray() || v.asArray()->ndim() != 3)
        throw LoaderCallError(loader, unusable(loader, path,
                                               QStringLiteral("%1, where a volume loader returns a 3-D array "
                                                              "(frames, rows, A-scans) or None")
                                                   .arg(describe(v))));
    if (v.asArray()->size() == 0)
        throw LoaderCallError(loader, unusable(loader, path, QStringLiteral("an empty array of shape %1").arg(v.asArray()->shapeText())));
    return v.asArray();
}

CurveSetPtr call_curve_loader(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress) {
    const Value v = call_loader_function(loader, path, progress);
    if (v.kind() == Value::Kind::Null) return nullptr;
    if (!v.isDict())
        throw LoaderCallError(loader, unusable(loader, path,
                                               QStringLiteral("%1, where a segmentation loader returns a curve "
                                                              "dictionary or None")
                                                   .arg(describe(v))));
    QString why;
    CurveSetPtr set = validate_curve(v, &why);
    if (!set) throw LoaderCallError(loader, unusable(loader, path, QStringLiteral("not a curve set: %1").arg(why)));
    return set;
}

}  // namespace script_catalog
