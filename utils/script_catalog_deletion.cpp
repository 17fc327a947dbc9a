#include "utils/script_catalog_deletion.h"

#include "utils/script_catalog_process.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using nlohmann::json;

namespace script_catalog {

namespace {

constexpr char kMarker[] = "#deleted";

struct Definition {
    QString name;
    qsizetype line;  // 0-based index into the script's lines
};

struct Script {
    QStringList lines;  // cut at line feeds, each with its line feed
    std::vector<Definition> definitions;  // in line order
};

// The script's lines as the parser numbers them (readScriptText has turned
// CR LF and CR into LF) and the definitions the parser sees.
std::optional<Script> readScript(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    const QString code = readScriptText(path);
    // Python reads a file past its byte-order mark.
    const QString parsed = code.startsWith(QChar(0xFEFF)) ? code.mid(1) : code;
    json reply;
    try {
        reply = detail::catalogRequest({{"op", "definitions"}, {"code", parsed.toStdString()}}, detail::importDeadline());
    } catch (const qorvex::HostError& e) {
        throw ScriptFileError(QStringLiteral("Could not parse '%1': the loader process %2").arg(path, e.message()));
    }
    Script script;
    for (qsizetype start = 0; start < code.size();) {
        const qsizetype end = code.indexOf(QLatin1Char('\n'), start);
        const qsizetype next = end < 0 ? code.size() : end + 1;
        script.lines << code.mid(start, next - start);
        start = next;
    }
    for (const json& d : reply.value("definitions", json::array())) {
        const qsizetype line = d.at(1).get<qsizetype>() - 1;
        if (line >= 0 && line < script.lines.size())
            script.definitions.push_back({detail::jsonText(d.at(0)), line});
    }
    return script;
}

const Definition* firstDefinition(const Script& script, const QString& name) {
    const auto it = std::find_if(script.definitions.begin(), script.definitions.end(),
                                 [&](const Definition& d) { return d.name == name; });
    return it == script.definitions.end() ? nullptr : &*it;
}

bool isMarked(const Script& script, qsizetype line) {
    return line > 0 && pyStrip(script.lines[line - 1]) == QLatin1String(kMarker);
}

QString leadingWhiteSpace(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && isPythonSpace(line[i]) && line[i] != QLatin1Char('\n')) ++i;
    return line.left(i);
}

void note(QList<ScriptProblem>* problems, const QString& path, const QString& message) {
    if (problems) problems->append({path, message});
}

}  // namespace

QStringList iter_file_functions(const QString& file_path) {
    const std::optional<Script> script = readScript(file_path);
    QStringList names;
    if (script)
        for (const Definition& d : script->definitions) names << d.name;
    return names;
}

bool is_function_deleted(const QString& file_path, const QString& function_name) {
    const std::optional<Script> script = readScript(file_path);
    if (!script) return false;
    const Definition* d = firstDefinition(*script, function_name);
    return d && isMarked(*script, d->line);
}

bool mark_function_deleted(const QString& file_path, const QString& function_name) {
    std::optional<Script> script = readScript(file_path);
    if (!script) return false;
    const Definition* d = firstDefinition(*script, function_name);
    if (!d) return false;
    if (isMarked(*script, d->line)) return true;
    script->lines.insert(d->line, leadingWhiteSpace(script->lines[d->line]) + QLatin1String(kMarker) + QLatin1Char('\n'));
    writeScriptText(file_path, script->lines.join(QString()));
    return true;
}

QStringList loader_script_paths(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.endsWith(QLatin1String(".py"), Qt::CaseSensitive)) paths << dir.filePath(name);
    std::sort(paths.begin(), paths.end(), CodePointLess());
    return paths;
}

void filter_deleted_functions(LoadedFunctions& functions, const QString& folder, QList<ScriptProblem>* problems) {
    for (auto script = functions.begin(); script != functions.end();) {
        const QString path = QDir(folder).filePath(script->first + QStringLiteral(".py"));
        try {
            const std::optional<Script> text = readScript(path);
            for (auto fn = script->second.begin(); fn != script->second.end();) {
                const Definition* d = text ? firstDefinition(*text, fn->first) : nullptr;
                fn = d && isMarked(*text, d->line) ? script->second.erase(fn) : std::next(fn);
            }
        } catch (const ScriptFileError& e) {
            note(problems, path, e.message());
        }
        script = script->second.empty() ? functions.erase(script) : std::next(script);
    }
}

LoadedFunctions scan_loader_folder(const QString& folder, QList<ScriptProblem>* problems) {
    LoadedFunctions all;
    for (const QString& path : loader_script_paths(folder)) {
        ImportResult result = load_loader_functions_from_path(path);
        if (result.message) {
            note(problems, path, *result.message);
            continue;
        }
        all.merge(result.functions);
    }
    filter_deleted_functions(all, folder, problems);
    return all;
}

}  // namespace script_catalog
