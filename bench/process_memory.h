#pragma once
// Resident memory of the benchmark's own process, from /proc/self, of its
// children, and of it with every process below it.

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// The resident bytes of this process and of every process below it, as
// /proc gives them at one moment.
inline double treeResidentBytes() {
    std::multimap<long, long> children;
    std::map<long, double> resident;
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        std::vector<std::string> all;
        while (fields >> field) all.push_back(field);
        if (all.size() < 22) continue;  // rss is field 24 of stat, 22 after the name
        const long pid = std::stol(name);
        children.emplace(std::stol(all[1]), pid);
        resident[pid] = std::stod(all[21]) * page;
    }
    std::vector<long> tree{static_cast<long>(::getpid())};
    double total = 0;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        total += resident[tree[i]];
        for (auto [it, last] = children.equal_range(tree[i]); it != last; ++it) tree.push_back(it->second);
    }
    return total;
}

}  // namespace strataview::bench
