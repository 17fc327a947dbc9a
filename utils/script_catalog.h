#pragma once
// The loader script catalogue: validation and import of loader scripts, the
// functions they offer, soft deletion (script_catalog_deletion.h) and calls
// of loader functions (script_catalog_call.h).
//
// No script runs in the window's process. Validation and import go to one shared loader process (script_worker.h),
// which keeps each imported script until its file changes, so that a scan
// runs a script's top level once, not at every scan. An import that does not
// finish within IMPORT_SECONDS ends that process and is that script's
// failure; the next request starts a new one. Each import gets a module name
// of its own ("_qorvex_loader_" + stem + "_" + 12 random hex digits),
// entered in sys.modules only while the body runs, so a script never meets
// another module by name. Every failure a script or its file can cause comes
// back as a message, never as an exception: a file that is not UTF-8, a NUL
// byte, a body that raises anything, SystemExit and KeyboardInterrupt
// included, a process that exits or crashes, are that script's failure only.
//
// All functions here may be called from any thread; requests to the shared
// process wait for each other.

#include "qorvex/core/errors.h"
#include "utils/script_catalog_text.h"

#include <QString>

#include <map>
#include <optional>

namespace script_catalog {

// How long an import may take.
inline constexpr int IMPORT_SECONDS = 5;

// Function name -> the script file that defines it, ordered by name in
// code-point order.
using FunctionMap = std::map<QString, QString, CodePointLess>;
// Script name (the file's stem) -> its functions.
using LoadedFunctions = std::map<QString, FunctionMap, CodePointLess>;

// load_loader_functions_from_path's result: one script's functions and no
// message, or nothing and a message for the user.
struct ImportResult {
    LoadedFunctions functions;
    std::optional<QString> message;
};

// What a Python SyntaxError carries (any member may be missing).
struct SyntaxErrorInfo {
    std::optional<long long> lineno;
    QString msg;
    std::optional<QString> text;
    std::optional<long long> offset;
    QString str;  // str(error)
};

// "Syntax error on line L: MSG", then the source line (trailing white space
// removed) and a caret under the column, each on a line indented by two blanks.
QString format_syntax_error(const SyntaxErrorInfo& error);

struct ValidationResult {
    bool ok = false;
    QString message;
};

// Parses `code` as a module without running anything: (true, "") when it
// parses; (false, "Loader code is empty.") for blank code; (false, the
// syntax-error text) for a syntax error. Any other failure of the parser (a
// NUL byte, nesting too deep) throws ScriptSourceError with the exception's
// one-line description.
ValidationResult validate_loader_source(const QString& code);

class ScriptSourceError : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};

// Imports the script at `file_path` and collects the top-level functions it
// defines itself (by def, async def or lambda, names with "_" included), or,
// when it defines none, every plain function among its attributes. Never
// throws for anything the script or its file does.
ImportResult load_loader_functions_from_path(const QString& file_path);

inline constexpr char NO_FUNCTIONS_MESSAGE[] =
    "No loader functions were found.\nDefine at least one top-level function, for example load_oct or load_segmentation.";

}  // namespace script_catalog
