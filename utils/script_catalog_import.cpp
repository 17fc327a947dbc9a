/*
 * Checks a loader script, imports it in a worker process and maps the names of its functions to
 * the file. importProblem must come first, as it finds what can be told without running the
 * script; importInProcess then does the import through whatever send function it is given.
 * load_loader_functions_from_path uses the shared process for both, while a loader call imports
 * through its own worker. Problems with the script come back as messages, and a stop request
 * passes through as an exception.
 */
#include "utils/script_catalog.h"

#include "utils/script_catalog_import.h"
#include "utils/script_catalog_process.h"
#include "utils/script_home.h"

#include <QFileInfo>
#include <QUuid>

using nlohmann::json;

namespace script_catalog {

namespace {

QString text(const json& j) { return detail::jsonText(j); }

std::optional<long long> optionalInt(const json& j) {
    // A field that is absent or null in the reply gives no value, so line and offset stay unknown
    // instead of becoming 0.
    return j.is_number_integer() ? std::optional(j.get<long long>()) : std::nullopt;
}

SyntaxErrorInfo syntaxInfo(const json& reply) {
    SyntaxErrorInfo e;
    e.lineno = optionalInt(reply.value("lineno", json()));
    e.msg = text(reply.value("msg", json()));
    // Left unset when the reply has no source line, which makes format_syntax_error leave out the
    // line and the caret.
    if (reply.contains("text") && reply["text"].is_string()) e.text = text(reply["text"]);
    e.offset = optionalInt(reply.value("offset", json()));
    e.str = text(reply.value("str", json()));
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
        // Only the end is stripped, as the leading blanks are needed for the caret to line up.
        out += QStringLiteral("\n  ") + pyRstrip(*error.text);
        // The offset counts from 1. For "x = = 1" with offset 5, four spaces put the caret under
        // the second equals sign. Offset 0 gives no caret, and a negative one is clamped to the
        // first column.
        if (error.offset && *error.offset != 0)
            out += QStringLiteral("\n  ") + QString(std::max<long long>(*error.offset - 1, 0), QLatin1Char(' ')) +
                   QLatin1Char('^');
    }
    return out;
}

// Returns a result when the code could be judged, good or bad, and throws ScriptSourceError when
// the judging itself failed.
ValidationResult validate_loader_source(const QString& code) {
    if (pyStrip(code).isEmpty()) return {false, QStringLiteral("Loader code is empty.")};
    json reply;
    try {
        reply = detail::catalogRequest({{"op", "validate"}, {"code", code.toStdString()}}, detail::importDeadline());
    } catch (const detail::WorkerTimeout&) {
        // This handler stands before the one for HostError so that a timeout gets its own wording.
        throw ScriptSourceError(QStringLiteral("The code did not finish parsing in %1 s").arg(IMPORT_SECONDS));
    } catch (const qorvex::HostError& e) {
        throw ScriptSourceError(QStringLiteral("The loader process %1").arg(e.message()));
    }
    const std::string kind = reply.value("kind", "");
    if (kind == "ok") return {true, QString()};
    if (kind == "syntax") return {false, format_syntax_error(syntaxInfo(reply))};
    // Any other kind means the parse gave no verdict on the code, so it is thrown and not returned
    // as invalid code.
    throw ScriptSourceError(text(reply.value("summary", json())));
}

namespace detail {

// Also used by the loader calls, which log shortened tracebacks under it.
Q_LOGGING_CATEGORY(lcLoaderScripts, "qorvex_ext_strataview.loader_scripts")

// Imports the script in the shared process: its functions' names, or a
// message.
std::variant<QStringList, QString> importInProcess(const std::function<json(const json&)>& send,
                                                   const QString& file_path) {
    // Twelve random hex digits follow the file's stem, so importing the same script again in a
    // process that lives on uses a new module name and does not meet the earlier module.
    const QString moduleName = QStringLiteral("_qorvex_loader_%1_%2")
                                   .arg(pathStem(file_path), QUuid::createUuid().toString(QUuid::Id128).left(12));
    json reply;
    try {
        reply = send({{"op", "import"}, {"path", file_path.toStdString()}, {"module", moduleName.toStdString()}});
    } catch (const WorkerTimeout&) {
        return failedImport(QStringLiteral("'%1' did not finish importing in %2 s")
                                .arg(QFileInfo(file_path).fileName())
                                .arg(IMPORT_SECONDS));
    } catch (const WorkerStopped&) {
        // Passed on before the HostError handler could turn it into a failure message;
        // callFunction makes it a LoaderStopped.
        throw;
    } catch (const qorvex::HostError& e) {
        return failedImport(QStringLiteral("The loader process importing '%1' %2")
                                .arg(QFileInfo(file_path).fileName(), e.message()));
    }
    const std::string kind = reply.value("kind", "");
    if (kind == "nospec") return QStringLiteral("Could not load module spec from:\n") + file_path;
    if (kind == "syntax") return format_syntax_error(syntaxInfo(reply));
    if (kind != "ok") {
        const QString summary = text(reply.value("summary", json()));
        const QString shown = shortenedText(summary);
        // The whole summary goes to the log just when the message shows it shortened.
        if (shown != summary)
            qCWarning(lcLoaderScripts, "Failed to import loader '%s':\n%s", qUtf8Printable(file_path), qUtf8Printable(summary));
        return failedImport(shown);
    }
    // The list may be empty. That is no failure here: load_loader_functions_from_path refuses it,
    // and a loader call ignores the names.
    QStringList names;
    for (const json& name : reply.value("functions", json::array())) names << text(name);
    return names;
}

// The checks before an import: the file is there, it and its folder are
// the user's alone, it is UTF-8 and parses.
std::optional<QString> importProblem(const QString& file_path) {
    // The file tests come before the reading, and the reading before the parse, which needs a
    // round trip to the shared process.
    if (!QFileInfo(file_path).isFile()) return QStringLiteral("Loader file not found:\n") + file_path;
    try {
        script_home::check_loader_script(file_path);
    } catch (const script_home::LoaderDirError& e) {
        return e.message();
    }
    QString code;
    try {
        code = readPythonSource(file_path);
    } catch (const ScriptFileError& e) {
        return QStringLiteral("Could not read loader file:\n") + e.message();
    }
    try {
        const ValidationResult check = validate_loader_source(code);
        if (!check.ok) return check.message;
    } catch (const qorvex::HostError& e) {
        // An exception here means the code could not be checked, so it is reported as a failed
        // import and not as a fault in the code.
        return failedImport(e.message());
    }
    return std::nullopt;
}

}  // namespace detail

ImportResult load_loader_functions_from_path(const QString& file_path) {
    if (const std::optional<QString> problem = detail::importProblem(file_path)) return failure(*problem);
    const auto send = [](const json& request) { return detail::catalogRequest(request, detail::importDeadline()); };
    const auto imported = detail::importInProcess(send, file_path);
    if (const QString* message = std::get_if<QString>(&imported)) return failure(*message);
    FunctionMap functions;
    // A name that comes twice in the reply keeps one entry.
    for (const QString& name : std::get<QStringList>(imported)) functions.emplace(name, file_path);
    // A script that imports well but offers no functions counts as a failure, so a successful
    // result holds at least one.
    if (functions.empty()) return failure(QString::fromLatin1(NO_FUNCTIONS_MESSAGE));
    LoadedFunctions loaded;
    // The stem is the key under which find_loader_function looks a script up, and
    // filter_deleted_functions rebuilds the file name from it.
    loaded.emplace(pathStem(file_path), std::move(functions));
    return ImportResult{std::move(loaded), std::nullopt};
}

}  // namespace script_catalog
