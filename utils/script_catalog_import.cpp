#include "utils/script_catalog.h"

#include "qorvex/python/py_convert.h"
#include "utils/script_catalog_python.h"

#include <QFileInfo>
#include <QUuid>

namespace py = pybind11;

namespace script_catalog {

namespace {

std::optional<long long> optionalInt(py::handle h) {
    if (h.is_none() || !PyLong_Check(h.ptr())) return std::nullopt;
    return h.cast<long long>();
}

QString text(py::handle h) { return h.is_none() ? QString() : qorvex::python::textOf(h); }

SyntaxErrorInfo syntaxInfo(py::handle info) {
    const auto t = info.cast<py::tuple>();
    SyntaxErrorInfo e;
    e.lineno = optionalInt(t[0]);
    e.msg = text(t[1]);
    if (!t[2].is_none()) e.text = text(t[2]);
    e.offset = optionalInt(t[3]);
    e.str = text(t[4]);
    return e;
}

ImportResult failure(const QString& message) { return ImportResult{{}, message}; }

QString failedImport(const QString& detail) { return QStringLiteral("Failed to import loader:\n") + detail; }

}  // namespace

QString format_syntax_error(const SyntaxErrorInfo& error) {
    const QString line = error.lineno ? QString::number(*error.lineno) : QStringLiteral("?");
    const QString message = error.msg.isEmpty() ? error.str : error.msg;
    QString out = QStringLiteral("Syntax error on line %1: %2").arg(line, message);
    if (error.text && !error.text->isEmpty()) {
        out += QStringLiteral("\n  ") + pyRstrip(*error.text);
        if (error.offset && *error.offset != 0)
            out += QStringLiteral("\n  ") + QString(std::max<long long>(*error.offset - 1, 0), QLatin1Char(' ')) +
                   QLatin1Char('^');
    }
    return out;
}

ValidationResult validate_loader_source(const QString& code) {
    if (pyStrip(code).isEmpty()) return {false, QStringLiteral("Loader code is empty.")};
    qorvex::python::GilLock gil;
    try {
        const py::tuple result = detail::helperModule().attr("validate")(code.toStdString());
        const auto kind = result[0].cast<std::string>();
        if (kind == "ok") return {true, QString()};
        if (kind == "syntax") return {false, format_syntax_error(syntaxInfo(result[1]))};
        throw ScriptSourceError(text(result[1]));
    } catch (py::error_already_set& e) {
        throw ScriptSourceError(qorvex::python::exceptionSummary(e));
    }
}

ImportResult load_loader_functions_from_path(const QString& file_path) {
    if (!QFileInfo(file_path).isFile()) return failure(QStringLiteral("Loader file not found:\n") + file_path);
    QString code;
    try {
        code = readScriptText(file_path);
    } catch (const ScriptFileError& e) {
        return failure(QStringLiteral("Could not read loader file:\n") + e.message());
    }
    try {
        const ValidationResult check = validate_loader_source(code);
        if (!check.ok) return failure(check.message);
    } catch (const qorvex::HostError& e) {
        return failure(failedImport(e.message()));
    }

    const QString stem = pathStem(file_path);
    const QString moduleName = QStringLiteral("_qorvex_loader_%1_%2")
                                   .arg(stem, QUuid::createUuid().toString(QUuid::Id128).left(12));
    try {
        qorvex::python::GilLock gil;
        try {
            const py::tuple result =
                detail::helperModule().attr("import_script")(moduleName.toStdString(), file_path.toStdString());
            const auto kind = result[0].cast<std::string>();
            if (kind == "nospec") return failure(QStringLiteral("Could not load module spec from:\n") + file_path);
            if (kind == "syntax") return failure(format_syntax_error(syntaxInfo(result[1])));
            if (kind != "ok") return failure(failedImport(text(result[1])));
            FunctionMap functions;
            for (const py::handle item : result[1].cast<py::list>()) {
                const auto pair = item.cast<py::tuple>();
                functions.emplace(text(pair[0]), qorvex::python::share(pair[1].ptr()));
            }
            if (functions.empty()) return failure(QString::fromLatin1(NO_FUNCTIONS_MESSAGE));
            LoadedFunctions loaded;
            loaded.emplace(stem, std::move(functions));
            return ImportResult{std::move(loaded), std::nullopt};
        } catch (py::error_already_set& e) {
            return failure(failedImport(qorvex::python::exceptionSummary(e)));
        }
    } catch (const qorvex::HostError& e) {
        // The interpreter itself is unavailable.
        return failure(failedImport(e.message()));
    }
}

std::optional<QString> function_source(const qorvex::PyHandle& function) {
    if (!function) return std::nullopt;
    qorvex::python::GilLock gil;
    try {
        const py::tuple result = detail::helperModule().attr("source")(py::handle(function.get()));
        const auto kind = result[0].cast<std::string>();
        if (kind == "ok") return text(result[1]);
        if (kind == "missing") return std::nullopt;
        throw ScriptSourceError(text(result[1]));
    } catch (py::error_already_set& e) {
        throw ScriptSourceError(qorvex::python::exceptionSummary(e));
    }
}

}  // namespace script_catalog
