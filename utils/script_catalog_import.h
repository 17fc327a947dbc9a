#pragma once
// Importing a script in a loader process (private to script_catalog).

#include "utils/script_worker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace script_catalog::detail {

// What stops an import before any process sees the script: a missing or
// unreadable file, a file or folder someone else could change
// (script_home::check_loader_script), text that is not UTF-8, code that
// does not parse; none when the script can be imported.
std::optional<QString> importProblem(const QString& file_path);

// Imports the script through `send` (a request to some loader process):
// the names of its functions, or the message for the user. WorkerStopped
// passes through.
std::variant<QStringList, QString> importInProcess(const std::function<nlohmann::json(const nlohmann::json&)>& send,
                                                   const QString& file_path);

}  // namespace script_catalog::detail
