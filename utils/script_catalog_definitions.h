#pragma once
// The top-level function definitions of a loader script as Python's own
// parser sees them (the ast module's FunctionDef and AsyncFunctionDef nodes
// that the module's body runs: directly in it, or in its if, try, with, for,
// while and match blocks; no methods, no functions nested in functions),
// asked of the shared loader process, which parses the text without running
// it. A "def " line inside a string is no definition; a script that does
// not parse has none.
//
// The text is decoded as Python decodes a source file (utf-8-sig): a
// byte-order mark at the start is no part of the first line, and is kept
// apart so that a rewrite puts it back at the start.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace script_catalog {

struct Definition {
    QString name;
    qsizetype line;   // 0-based index of the "def" (or "async def") line
    qsizetype first;  // 0-based index of its first decorator line, else `line`
    qsizetype last;   // 0-based index of its last line
};

struct ScriptDefinitions {
    bool byteOrderMark = false;
    QStringList lines;  // cut after each LF, CR LF and lone CR, each with its own ending
    std::vector<Definition> definitions;  // in line order

    // The first top-level definition of `name`, or null.
    const Definition* find(const QString& name) const;
    // The script's text with the byte-order mark it had.
    QString text() const;
};

// None when `path` does not name an existing regular file. Throws
// ScriptFileError when the file cannot be read or is not UTF-8, or the
// loader process could not finish the parse.
std::optional<ScriptDefinitions> read_script_definitions(const QString& path);

// The lines of the first top-level definition of `function` in the script
// at `file_path`, decorators included, as the file holds them now (with
// line feeds). None
// when the file is gone or has no such definition (a lambda, a function
// made elsewhere). Nothing of the script runs. Throws ScriptFileError as
// read_script_definitions does.
std::optional<QString> function_source(const QString& file_path, const QString& function);

}  // namespace script_catalog
