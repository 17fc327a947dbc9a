#pragma once
// Soft deletion of loader functions: a "#deleted" line directly above a
// function's "def" line hides that function. Files are never removed: a
// script whose every function is marked stays, its functions hidden (and
// its lambda loaders still listed).
//
// The definitions are those Python's own parser sees (the ast module's
// FunctionDef and AsyncFunctionDef nodes at any depth: methods and nested
// functions too), asked of the shared loader process, which parses the text
// without running it; their line is the "def" (or "async def") line, below
// any decorators. A "def " line inside a string is no definition. A script
// that does not parse has none. A marker line's stripped text is exactly
// "#deleted". Operations that take a name look only at the first definition
// of that name. Each call reads the file anew.
//
// A path that does not name an existing regular file is no error (an empty
// list, false). A file that cannot be read or is not UTF-8, a parse the
// loader process could not finish and a failed write throw ScriptFileError;
// a rewrite goes through a temporary file renamed over the script, keeping
// its permissions, so a failed write leaves the script as it was.

#include "utils/script_catalog.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace script_catalog {

QStringList iter_file_functions(const QString& file_path);
bool is_function_deleted(const QString& file_path, const QString& function_name);
// Inserts the definition's own indentation, "#deleted" and a line feed above
// the first definition of `function_name` unless it is marked already; the
// whole file is written back as UTF-8 with line feeds. True when it is marked
// afterwards.
bool mark_function_deleted(const QString& file_path, const QString& function_name);

// ---- the loader folder as a whole -------------------------------------------
// One script's trouble never stops the others: it is reported here and the
// script is treated as holding no deleted function.

struct ScriptProblem {
    QString path;
    QString message;
};

// The "*.py" entries directly in `folder` (suffix case-sensitive, hidden
// files included, no sub-folders searched), in code-point order of path.
QStringList loader_script_paths(const QString& folder);
// Drops the functions that a "#deleted" line hides in `folder`/<script>.py,
// and scripts left without functions.
void filter_deleted_functions(LoadedFunctions& functions, const QString& folder,
                              QList<ScriptProblem>* problems = nullptr);
// What the load-data settings dialog lists: imports every script (a failed
// import is reported and skipped) and drops the hidden functions.
LoadedFunctions scan_loader_folder(const QString& folder, QList<ScriptProblem>* problems = nullptr);

}  // namespace script_catalog
