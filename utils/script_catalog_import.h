#pragma once
// Importing a script in a loader process (private to script_catalog).

#include "utils/script_worker.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace script_catalog::detail {

// Where the whole of a long text a script produced is logged, once, when
// what the user is shown of it is cut short (shortenedText).
Q_DECLARE_LOGGING_CATEGORY(lcLoaderScripts)

// What stops an import before any process sees the script: a missing or
// unreadable file, a file or folder someone else could change
// (script_home::check_loader_script), text that is not UTF-8, code that
// does not parse; none when the script can be imported.
std::optional<QString> importProblem(const QString& file_path);

// Imports the script through `send` (a request to some loader process):
// the names of its functions, or the message for the user (an exception's
// text cut short, and then logged whole). WorkerStopped passes through.
std::variant<QStringList, QString> importInProcess(const std::function<nlohmann::json(const nlohmann::json&)>& send,
                                                   const QString& file_path);

}  // namespace script_catalog::detail
