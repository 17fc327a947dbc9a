#include "utils/script_catalog_deletion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace script_catalog {

namespace {

constexpr char kMarker[] = "#deleted";

bool isRegularFile(const QString& path) { return QFileInfo(path).isFile(); }

bool isDefinition(const QString& stripped) { return stripped.startsWith(QLatin1String("def ")); }

QString definitionName(const QString& stripped) {
    QString rest = stripped.mid(4);
    const qsizetype paren = rest.indexOf(QLatin1Char('('));
    if (paren >= 0) rest.truncate(paren);
    return pyStrip(rest);
}

bool isMarker(const QString& line) { return pyStrip(line) == QLatin1String(kMarker); }

// Line number of the first definition of `name`, or -1.
qsizetype firstDefinition(const QStringList& lines, const QString& name) {
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString stripped = pyStrip(lines[n]);
        if (isDefinition(stripped) && definitionName(stripped) == name) return n;
    }
    return -1;
}

bool isMarked(const QStringList& lines, qsizetype n) { return n > 0 && isMarker(lines[n - 1]); }

QString leadingWhiteSpace(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && isPythonSpace(line[i])) ++i;
    return line.left(i);
}

void note(QList<ScriptProblem>* problems, const QString& path, const QString& message) {
    if (problems) problems->append({path, message});
}

}  // namespace

QStringList iter_file_functions(const QString& file_path) {
    if (!isRegularFile(file_path)) return {};
    QStringList names;
    for (const QString& line : pySplitLines(readScriptText(file_path), false)) {
        const QString stripped = pyStrip(line);
        if (isDefinition(stripped)) names << definitionName(stripped);
    }
    return names;
}

bool is_function_deleted(const QString& file_path, const QString& function_name) {
    if (!isRegularFile(file_path)) return false;
    const QStringList lines = pySplitLines(readScriptText(file_path), false);
    const qsizetype n = firstDefinition(lines, function_name);
    return n >= 0 && isMarked(lines, n);
}

bool mark_function_deleted(const QString& file_path, const QString& function_name) {
    if (!isRegularFile(file_path)) return false;
    QStringList lines = pySplitLines(readScriptText(file_path), true);
    const qsizetype n = firstDefinition(lines, function_name);
    if (n < 0) return false;
    if (isMarked(lines, n)) return true;
    lines.insert(n, leadingWhiteSpace(lines[n]) + QLatin1String(kMarker) + QLatin1Char('\n'));
    writeScriptText(file_path, lines.join(QString()));
    return true;
}

bool all_functions_deleted(const QString& file_path) {
    const QStringList names = iter_file_functions(file_path);
    if (names.isEmpty()) return false;
    return std::all_of(names.begin(), names.end(), [&](const QString& name) { return is_function_deleted(file_path, name); });
}

bool delete_file_if_all_functions_deleted(const QString& file_path) {
    if (!all_functions_deleted(file_path)) return false;
    QFile file(file_path);
    if (!file.remove()) {
        struct stat st {};
        const bool gone = ::lstat(QFile::encodeName(file_path).constData(), &st) != 0 && errno == ENOENT;
        if (!gone) throw ScriptFileError(file.errorString());
    }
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

QStringList cleanup_deleted_loader_files(const QString& folder, QList<ScriptProblem>* problems) {
    QStringList removed;
    for (const QString& path : loader_script_paths(folder)) {
        try {
            if (delete_file_if_all_functions_deleted(path)) removed << path;
        } catch (const ScriptFileError& e) {
            note(problems, path, e.message());
        }
    }
    return removed;
}

void filter_deleted_functions(LoadedFunctions& functions, const QString& folder, QList<ScriptProblem>* problems) {
    for (auto script = functions.begin(); script != functions.end();) {
        const QString path = QDir(folder).filePath(script->first + QStringLiteral(".py"));
        for (auto fn = script->second.begin(); fn != script->second.end();) {
            bool hidden = false;
            try {
                hidden = is_function_deleted(path, fn->first);
            } catch (const ScriptFileError& e) {
                note(problems, path, e.message());
                break;
            }
            fn = hidden ? script->second.erase(fn) : std::next(fn);
        }
        script = script->second.empty() ? functions.erase(script) : std::next(script);
    }
}

LoadedFunctions scan_loader_folder(const QString& folder, QList<ScriptProblem>* problems) {
    cleanup_deleted_loader_files(folder, problems);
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
