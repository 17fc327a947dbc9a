#pragma once
// Resident memory of the benchmark's own process, from /proc/self, of its
// children, and of it with every process below it.

#include "qorvex/utils/child_spawn.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace strataview::bench {

// A size field of /proc/self/status ("VmRSS", "VmHWM", ...) in bytes.
inline double statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
    return 0.0;
}

// The private resident memory (RssAnon) of this process's children now, in
// bytes: shared memory they hand over counts where it is mapped, in this
// process's resident size. A child not yet past its exec (a spawn shares
// this process's memory until then) is not counted.
inline double childrenPrivateBytes() {
    const auto exe = [](const std::string& pid) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
    };
    const std::filesystem::path self = exe("self");
    double total = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0.0;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
        std::string pid;
        while (children >> pid) {
            if (exe(pid) == self) continue;
            std::ifstream in("/proc/" + pid + "/status");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("RssAnon:", 0) == 0) total += std::stod(line.substr(8)) * 1024.0;
        }
    }
    closedir(tasks);
    return total;
}

// Starts a new peak: VmHWM falls back to the current resident size.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The resident bytes of this process and of every live process below it,
// as /proc gives them at one moment.
inline double treeResidentBytes() {
    std::vector<pid_t> tree = qorvex::liveDescendants(::getpid());
    tree.push_back(::getpid());
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    double total = 0;
    for (const pid_t pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
        double size = 0, resident = 0;
        if (in >> size >> resident) total += resident * page;
    }
    return total;
}

}  // namespace strataview::bench
