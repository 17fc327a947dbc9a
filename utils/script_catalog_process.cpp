#include "utils/script_catalog_process.h"

#include "utils/script_catalog.h"

#include <mutex>

namespace script_catalog::detail {

namespace {

struct SharedWorker {
    std::mutex mutex;
    ScriptWorker worker;
};

SharedWorker& shared() {
    // Never destroyed: the process ends with the window's, by itself.
    static auto* instance = new SharedWorker;
    return *instance;
}

}  // namespace

nlohmann::json catalogRequest(const nlohmann::json& request, std::optional<std::chrono::milliseconds> deadline) {
    SharedWorker& s = shared();
    const std::lock_guard lock(s.mutex);
    nlohmann::json reply = s.worker.request(request, RequestControl{deadline, {}, {}, {}});
    // What an import started ends with it: the functions run in processes
    // of their own.
    s.worker.endStarted();
    return reply;
}

std::chrono::milliseconds importDeadline() { return std::chrono::seconds(IMPORT_SECONDS); }

}  // namespace script_catalog::detail
