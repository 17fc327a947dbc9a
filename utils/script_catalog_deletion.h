#pragma once
// Soft deletion of loader functions: a "#deleted" line directly above a
// function's "def" line hides that function. Files are never removed: a
// script whose every function is marked stays, its functions hidden (and
// its lambda loaders still listed).
//
// The definitions are the script's top-level ones
// (script_catalog_definitions.h): a method or a nested function is never
// marked and its marker hides nothing. Their line is the "def" (or
// "async def") line, below any decorators. A marker line's stripped text is
// exactly "#deleted". Operations that take a name look only at the first
// top-level definition of that name. Each call reads the file anew; a
// rewrite keeps a byte-order mark at the start of the file and every line
// ending (LF, CR LF, CR) as the file has it.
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
// Inserts "#deleted" above the first top-level definition of
// `function_name`, at its def line's indentation and ending as the line
// above it ends, unless it is marked already. True when it is marked
// afterwards; false when the file holds no such definition (a function
// bound as a lambda or made at run time has no def line to mark).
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
