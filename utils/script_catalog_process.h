#pragma once
// The catalogue's shared loader process (private to script_catalog): one
// ScriptWorker for validation, import and definition requests, used
// by one request at a time from any thread.

#include "utils/script_worker.h"

namespace script_catalog::detail {

// Sends `request` to the shared process and returns the reply's body; what
// the request started in the process (a script's subprocesses) is ended,
// and reaped, when it returns, and the process ends on any failure (and the next request
// starts a new one).
// Throws what ScriptWorker::request throws.
nlohmann::json catalogRequest(const nlohmann::json& request, std::optional<std::chrono::milliseconds> deadline);

// The deadline of an import.
std::chrono::milliseconds importDeadline();

}  // namespace script_catalog::detail
