#pragma once
// Resident memory of the benchmark's own process and its children, from /proc.

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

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
// process's resident size.
inline double childrenPrivateBytes() {
    double total = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0.0;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
        std::string pid;
        while (children >> pid) {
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

}  // namespace strataview::bench
