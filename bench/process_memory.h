#pragma once
// Resident memory of the benchmark's own process, from /proc/self.

#include <fstream>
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

// Starts a new peak: VmHWM falls back to the current resident size.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace strataview::bench
