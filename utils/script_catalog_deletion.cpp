/*
 * Hides loader functions by a marker line in the script's text and filters the marked ones out of
 * loaded functions. The functions on a single file read the definitions first and then look at the
 * line above the def line. scan_loader_folder ties the parts together: it lists the scripts,
 * imports them, merges what they hold and filters at the end, collecting problems along the way.
 */
#include "utils/script_catalog_deletion.h"

#include "utils/script_catalog_definitions.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace script_catalog {

namespace {

constexpr char kMarker[] = "#deleted";

bool isMarked(const ScriptDefinitions& script, qsizetype line) {
    // A def on the first line has no line above it. Stripping lets an indented marker or one with
    // trailing blanks count, but "# deleted" does not.
    return line > 0 && pyStrip(script.lines[line - 1]) == QLatin1String(kMarker);
}

// The line's ending: CR LF, CR, LF or none.
QString lineEnding(const QString& line) {
    // Tested first, as the next test would also match CR LF and return just the line feed.
    if (line.endsWith(QLatin1String("\r\n"))) return QStringLiteral("\r\n");
    if (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n'))) return line.right(1);
    return {};
}

void note(QList<ScriptProblem>* problems, const QString& path, const QString& message) {
    if (problems) problems->append({path, message});
}

}  // namespace

QStringList iter_file_functions(const QString& file_path) {
    const std::optional<ScriptDefinitions> script = read_script_definitions(file_path);
    QStringList names;
    // A name defined twice is listed twice.
    if (script)
        for (const Definition& d : script->definitions) names << d.name;
    return names;
}

bool is_function_deleted(const QString& file_path, const QString& function_name) {
    const std::optional<ScriptDefinitions> script = read_script_definitions(file_path);
    if (!script) return false;
    const Definition* d = script->find(function_name);
    return d && isMarked(*script, d->line);
}

bool mark_function_deleted(const QString& file_path, const QString& function_name) {
    std::optional<ScriptDefinitions> script = read_script_definitions(file_path);
    if (!script) return false;
    const Definition* d = script->find(function_name);
    if (!d) return false;
    // Marking again leaves the file unwritten, so markers do not pile up.
    if (isMarked(*script, d->line)) return true;
    // The marker takes the indentation of its def line and the file's own
    // line ending: that of the line above it, else of the def line.
    const QString& def = script->lines[d->line];
    const QString indent = def.left(std::find_if_not(def.begin(), def.end(), isPythonSpace) - def.begin());
    // A def on the first line lends its own ending. If that is missing too, as in a file holding
    // just "def f(): pass", a line feed is used; without it the marker and the def would run
    // together into one comment.
    QString ending = lineEnding(d->line > 0 ? script->lines[d->line - 1] : def);
    if (ending.isEmpty()) ending = QStringLiteral("\n");
    // From here the indexes in definitions no longer fit the lines, and def may refer to moved
    // storage; nothing below uses either.
    script->lines.insert(d->line, indent + QLatin1String(kMarker) + ending);
    writeScriptText(file_path, script->text());
    return true;
}

QStringList loader_script_paths(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    // QDir::System also lets in entries that are not regular files, such as a dangling link; the
    // import then reports them as not found.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.endsWith(QLatin1String(".py"), Qt::CaseSensitive)) paths << dir.filePath(name);
    std::sort(paths.begin(), paths.end(), CodePointLess());
    return paths;
}

void filter_deleted_functions(LoadedFunctions& functions, const QString& folder, QList<ScriptProblem>* problems) {
    for (auto script = functions.begin(); script != functions.end();) {
        // The map's key is taken as the file name without ".py", the form in which
        // load_loader_functions_from_path stores it.
        const QString path = QDir(folder).filePath(script->first + QStringLiteral(".py"));
        try {
            const std::optional<ScriptDefinitions> text = read_script_definitions(path);
            for (auto fn = script->second.begin(); fn != script->second.end();) {
                const Definition* d = text ? text->find(fn->first) : nullptr;
                // erase returns the next element, which keeps the iterator valid. A name without a
                // def in the file, such as a lambda, has no Definition and stays.
                fn = d && isMarked(*text, d->line) ? script->second.erase(fn) : std::next(fn);
            }
        } catch (const ScriptFileError& e) {
            note(problems, path, e.message());
        }
        // Reached after a read error too, in which case the script keeps the functions not yet
        // removed.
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
    // Markers are looked at after the imports, so a script whose functions are all marked is still
    // imported.
    filter_deleted_functions(all, folder, problems);
    return all;
}

}  // namespace script_catalog
