/*
 * Runs a loader function in a worker process and turns the JSON reply into a host value.
 * callFunction carries the whole exchange: it checks and imports the script, sends the call, sorts
 * the reply by its kind and decodes the result. call_loader_function hands that value on as it is,
 * while the volume and curve variants also check its type and form. Worker failures and refused
 * results leave as LoaderCallError, a requested stop as LoaderStopped, and the caller sees a null
 * pointer when the loader returned None.
 */
#include "utils/script_catalog_call.h"

#include "model/volume_view_limits.h"
#include "qorvex/utils/fileIO.h"
#include "utils/script_catalog_import.h"
#include "utils/script_catalog_process.h"
#include "utils/script_catalog_result.h"

#include <algorithm>

using nlohmann::json;
using namespace qorvex;

namespace script_catalog {

namespace {

QString describe(const Value& v) {
    if (v.isArray()) return QStringLiteral("a %1-D array of shape %2").arg(v.asArray()->ndim()).arg(v.asArray()->shapeText());
    return QStringLiteral("a value of type '%1'").arg(v.typeName());
}

QString unusable(const LoaderFunction& loader, const QString& path, const QString& why) {
    // The arg overload with several strings fills the places in one pass, so a "%1" inside a path
    // or a Python message stays as it is.
    return QStringLiteral("Loader function '%1' returned an unusable result for '%2':\n%3").arg(loader.name(), path, why);
}

QString failedOn(const LoaderFunction& loader, const QString& path, const QString& why) {
    return QStringLiteral("Loader function '%1' failed on '%2':\n%3").arg(loader.name(), path, why);
}

// The exception's own first line comes first ("script.function:
// ValueError: bad header"), then the file and the traceback, cut short
// where it is long (the whole one is logged here, once).
QString raisedOn(const LoaderFunction& loader, const QString& path, const QString& summary, const QString& trace) {
    // For a summary of one line indexOf gives -1, and left(-1) returns the whole string.
    const QString first = shortenedText(summary.left(summary.indexOf(QLatin1Char('\n'))));
    const QString shown = shortenedText(trace);
    if (shown != trace)
        qCWarning(detail::lcLoaderScripts, "Loader function '%s' failed on '%s':\n%s", qUtf8Printable(loader.name()),
                  qUtf8Printable(path), qUtf8Printable(trace));
    return QStringLiteral("%1: %2\n%3").arg(loader.name(), first, failedOn(loader, path, shown));
}

// Why a volume loader's result of this shape cannot be used; empty when it
// can.
QString volumeShapeProblem(const Shape& shape) {
    // The order matters: volumeViewProblem gets just shapes with three dimensions and no zero
    // among them. For example (10, 5) is refused as 2-D and (10, 0, 5) as empty before the view
    // limits are asked.
    if (shape.size() != 3)
        return QStringLiteral("a %1-D array of shape %2, where a volume loader returns a 3-D array (frames, rows, "
                              "A-scans) or None")
            .arg(shape.size())
            .arg(shapeText(shape));
    if (std::find(shape.begin(), shape.end(), 0) != shape.end())
        return QStringLiteral("an empty array of shape %1").arg(shapeText(shape));
    if (const QString why = strataview::volumeViewProblem(shape); !why.isEmpty())
        return QStringLiteral("an array of shape %1 that the views cannot show: %2").arg(shapeText(shape), why);
    return {};
}

// The shape the reply gives a result that is one array, before any of it
// is copied; none for any other result (or a shape the decoder refuses).
std::optional<Shape> replyArrayShape(const json& value) {
    // The array must be the object's one key. The contains test has to come before value["array"],
    // because operator[] on a const json must not be given a missing key.
    if (!value.is_object() || value.size() != 1 || !value.contains("array") || !value["array"].is_object()) return std::nullopt;
    const json& shape = value["array"].value("shape", json());
    if (!shape.is_array()) return std::nullopt;
    Shape out;
    for (const json& n : shape) {
        // An unsigned number past the int64 range turns negative in the conversion, so it is
        // refused here as well.
        if (!n.is_number_integer() || n.get<std::int64_t>() < 0) return std::nullopt;
        out.push_back(n.get<std::int64_t>());
    }
    return out;
}

// Checks a reply's value before its arrays are copied: throws
// LoaderCallError for a value the caller would refuse.
using ReplyCheck = std::function<void(const json& value)>;

// Declared ahead of its definition because call_loader_function, outside the unnamed namespace,
// uses it first.
Value callFunction(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress,
                   const StopRequest& stop, const ReplyCheck& beforeCopy);

}  // namespace

// Copies the names out of the loader, so the error does not depend on the LoaderFunction it was
// made from.
LoaderCallError::LoaderCallError(const LoaderFunction& loader, const QString& message, const QString& pythonType,
                                 const QString& traceback)
    : HostError(message), m_script(loader.script), m_function(loader.function), m_type(pythonType), m_traceback(traceback) {}

std::optional<LoaderFunction> find_loader_function(const LoadedFunctions& functions, const QString& script,
                                                   const QString& function) {
    const auto s = functions.find(script);
    if (s == functions.end()) return std::nullopt;
    const auto f = s->second.find(function);
    // An entry with an empty path counts as not loaded; callFunction refuses such a path too, for
    // a LoaderFunction built elsewhere.
    if (f == s->second.end() || f->second.isEmpty()) return std::nullopt;
    return LoaderFunction{script, function, f->second};
}

Value call_loader_function(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress,
                           const StopRequest& stop) {
    return callFunction(loader, path, progress, stop, {});
}

namespace {

Value callFunction(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress,
                   const StopRequest& stop, const ReplyCheck& beforeCopy) {
    // Tested before a worker is taken, so a call that cannot start does not use one up.
    if (loader.path.isEmpty())
        throw LoaderCallError(loader, QStringLiteral("Loader function '%1' is not loaded").arg(loader.name()));
    const std::unique_ptr<detail::ScriptWorker> process = detail::takeWarmWorker();
    // The destructor asks for the next warm worker on every way out, exceptions included. As
    // nextCall is declared after process, it is destroyed first, so the request is made before
    // this call's worker is released.
    const struct NextCall {
        ~NextCall() { detail::prepareWarmWorker(); }
    } nextCall;
    detail::ScriptWorker& worker = *process;
    // Kept so that the waiting messages repeat the last reported percentage: after a report of 40
    // and then silence, the caller hears 40 with "script.function is running (5 s)" and its
    // progress does not jump back.
    int lastPercent = 0;
    detail::RequestControl control;
    control.stop = stop;
    // These callbacks hold references to locals and to the caller's arguments, so control must not
    // be used after this function returns.
    control.progress = [&](int percent, const QString& message) {
        lastPercent = percent;
        if (progress) progress(percent, message);
    };
    control.waiting = [&](int seconds) {
        if (progress) progress(lastPercent, QStringLiteral("%1 is running (%2 s)").arg(loader.name()).arg(seconds));
    };
    try {
        // The import gets a copy with a deadline and without waiting messages. The call itself
        // uses control, which has no deadline set, so a slow function may run on while stop still
        // applies to both.
        detail::RequestControl importControl = control;
        importControl.deadline = detail::importDeadline();
        importControl.waiting = {};
        const auto send = [&](const json& request) { return worker.request(request, importControl); };
        if (const auto problem = detail::importProblem(loader.path)) throw LoaderCallError(loader, failedOn(loader, path, *problem));
        // The import has to happen in this worker, since the function is called there afterwards.
        // The returned names are not needed: a function that is gone from the script shows up as
        // kind "missing" below.
        const auto imported = detail::importInProcess(send, loader.path);
        if (const QString* message = std::get_if<QString>(&imported)) throw LoaderCallError(loader, failedOn(loader, path, *message));

        const json request{{"op", "call"},
                           {"path", loader.path.toStdString()},
                           {"function", loader.function.toStdString()},
                           {"file", path.toStdString()},
                           {"cap", FileIO::readSizeCap()}};
        // Not const, so that operator[] on an absent field below gives a null json value instead
        // of undefined behaviour.
        json reply = worker.request(request, control);
        const std::string kind = reply.value("kind", "");
        if (kind == "missing")
            throw LoaderCallError(loader, QStringLiteral("Loader function '%1' is not loaded").arg(loader.name()));
        // The message carries the shortened trace, while the exception keeps the whole one for
        // traceback().
        if (kind == "raised") {
            const QString trace = detail::jsonText(reply["traceback"]);
            throw LoaderCallError(loader, raisedOn(loader, path, detail::jsonText(reply["summary"]), trace),
                                  detail::jsonText(reply["type"]), trace);
        }
        if (kind == "unusable") throw LoaderCallError(loader, unusable(loader, path, detail::jsonText(reply["why"])));
        // Any kind not handled above is taken as a result. The check runs ahead of decodeResult so
        // that a refused value costs no copying.
        if (beforeCopy) beforeCopy(reply["value"]);
        // The release callback refers to worker, so the decoding must finish while process is
        // alive.
        const detail::LoaderMemory memory{worker.pid(), [&worker](std::uint64_t address, std::int64_t bytes) {
                                              worker.tell({{"op", "release"}, {"address", address}, {"length", bytes}});
                                          }};
        try {
            return detail::decodeResult(reply["value"], memory);
        } catch (const ValueError&) {
            // Arrays that could not be read because the process ended meanwhile.
            if (const std::optional<QString> ended = worker.endedAfterReply())
                throw LoaderCallError(loader, failedOn(loader, path, QStringLiteral("The loader process %1").arg(*ended)));
            // Goes on to the ValueError handler of the outer try, which reports the result as
            // unusable. The inner handler exists to name a dead process as the cause where there
            // is one.
            throw;
        }
    } catch (const detail::WorkerStopped& e) {
        // LoaderStopped is not a LoaderCallError, so a caller can tell a cancelled call from a
        // failed script.
        throw LoaderStopped(e.message());
    } catch (const detail::WorkerFailure& e) {
        throw LoaderCallError(loader, failedOn(loader, path, QStringLiteral("The loader process %1").arg(e.message())));
    } catch (const ValueError& e) {
        throw LoaderCallError(loader, unusable(loader, path, e.message()));
    }
}

}  // namespace

ArrayPtr call_volume_loader(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress,
                            const StopRequest& stop) {
    // The shape is in the reply: a volume the window would refuse is
    // refused before any of it is copied.
    const auto shapeCheck = [&](const json& value) {
        // A value without a readable shape passes here and is judged after decoding.
        if (const std::optional<Shape> shape = replyArrayShape(value))
            if (const QString why = volumeShapeProblem(*shape); !why.isEmpty())
                throw LoaderCallError(loader, unusable(loader, path, why));
    };
    const Value v = callFunction(loader, path, progress, stop, shapeCheck);
    if (v.kind() == Value::Kind::Null) return nullptr;
    if (!v.isArray())
        throw LoaderCallError(loader, unusable(loader, path,
                                               QStringLiteral("%1, where a volume loader returns a 3-D array "
                                                              "(frames, rows, A-scans) or None")
                                                   .arg(describe(v))));
    const ArrayPtr& volume = v.asArray();
    // Checked again on the decoded array, because the check before the copy lets through replies
    // whose shape it could not read.
    if (const QString why = volumeShapeProblem(volume->shape()); !why.isEmpty())
        throw LoaderCallError(loader, unusable(loader, path, why));
    // A boolean volume is shown as 0 and 1.
    return volume->dtype() == DType::Bool ? volume->astype(DType::UInt8) : volume;
}

CurveSetPtr call_curve_loader(const LoaderFunction& loader, const QString& path, const ProgressCallback& progress,
                              const StopRequest& stop) {
    const Value v = call_loader_function(loader, path, progress, stop);
    if (v.kind() == Value::Kind::Null) return nullptr;
    if (!v.isDict())
        throw LoaderCallError(loader, unusable(loader, path,
                                               QStringLiteral("%1, where a segmentation loader returns a curve "
                                                              "dictionary or None")
                                                   .arg(describe(v))));
    // A set wrapped under "curve" is taken as segmentation files hold it.
    const Value* inner = v.asDict().find(QStringLiteral("curve"));
    // A dictionary with its own "curves" is validated whole, even if it also has a "curve" entry.
    // So {"curve": {"curves": ...}} is unwrapped, and {"curves": ..., "curve": {...}} is not.
    // inner points into v, which must stay alive until validate_curve is done.
    const bool wrapped = inner && inner->isDict() && !v.asDict().contains(QStringLiteral("curves"));
    QString why;
    CurveSetPtr set = validate_curve(wrapped ? *inner : v, &why);
    if (!set) throw LoaderCallError(loader, unusable(loader, path, QStringLiteral("not a curve set: %1").arg(why)));
    return set;
}

}  // namespace script_catalog
