#pragma once
// Soft deletion of loader functions: a "#deleted" line directly above a
// function's "def" line hides that function; a script whose every
// definition is so marked is removed. Everything works on the script's text
// by a line scan (a script is never parsed or imported here), so it works
// for scripts that do not import or parse too.
//
// Lines are cut as Python's str.splitlines does. A definition line is one
// whose stripped text (Python white space) begins with "def "; its name is
// the rest, cut before the first "(", stripped. Indentation does not count,
// so methods, nested functions and "def " lines inside strings count too. A
// marker line's stripped text is exactly "#deleted". Operations that take a
// name look only at the first definition of that name. Each call reads the
// file anew.
//
// A path that does not name an existing regular file is no error (an empty
// list, false). A file that cannot be read or is not UTF-8, a failed write
// and a failed removal throw ScriptFileError; a rewrite goes through a
// temporary file renamed over the script, keeping its permissions, so a
// failed write leaves the script as it was.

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
bool all_functions_deleted(const QString& file_path);
// Removes the file when all_functions_deleted holds (a file gone meanwhile is
// no error); true when it did.
bool delete_file_if_all_functions_deleted(const QString& file_path);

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
// Removes every script of `folder` whose definitions are all marked; returns
// the paths removed.
QStringList cleanup_deleted_loader_files(const QString& folder, QList<ScriptProblem>* problems = nullptr);
// Drops the functions that a "#deleted" line hides in `folder`/<script>.py,
// and scripts left without functions.
void filter_deleted_functions(LoadedFunctions& functions, const QString& folder,
                              QList<ScriptProblem>* problems = nullptr);
// What the load-data settings dialog lists: removes the fully deleted
// scripts, imports every remaining script (a failed import is reported and
// skipped) and drops the hidden functions.
LoadedFunctions scan_loader_folder(const QString& folder, QList<ScriptProblem>* problems = nullptr);

}  // namespace script_catalog
