/*
 * Starts helper processes with a chosen set of descriptors and signals, and kills process trees. A
 * scan of /proc is only a snapshot, so endDescendants() calls liveDescendants() again after each
 * pass of kills. Neither function reaps the dead; that is left to their parents.
 */
#include "qorvex/utils/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qorvex {

namespace {

// With a sleep of 1 ms per round, endDescendants() keeps trying for at least half a second, then
// returns even if something is still alive.
constexpr int kEndRounds = 500;

}  // namespace

std::vector<pid_t> liveDescendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        // "pid (name) state ppid ...": the name may hold anything but ends
        // at the last parenthesis.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7" the text after the last parenthesis gives state S and parent 7.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        // A zombie cannot be killed again; listing it would keep endDescendants() looping.
        if (rest >> state >> parent && state != 'Z') children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    const auto below = [&](pid_t pid) {
        for (auto [it, last] = children.equal_range(pid); it != last; ++it) found.push_back(it->second);
    };
    below(root);
    // The list grows while it is walked, so each pid found is expanded in turn: root 10 with
    // children 11 and 12, and 13 under 11, gives 11, 12, 13.
    for (std::size_t i = 0; i < found.size(); ++i) below(found[i]);
    return found;
}

int spawnChild(const char* program, char* const argv[], int channel, bool ownGroup, pid_t& pid) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, channel, kChildChannelFd);
    // File actions run in the order they were added: closing before the dup2 would lose a channel
    // numbered above kChildChannelFd.
    posix_spawn_file_actions_addclosefrom_np(&files, kChildChannelFd + 1);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Signals this process ignores would stay ignored across exec, so they are reset explicitly.
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int error = ::posix_spawn(&pid, program, &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return error;
}

std::vector<pid_t> endDescendants(pid_t root, pid_t spared) {
    // A process killed while it forks leaves a child that the next round
    // finds (under `root`, its subreaper); a killed one may take a moment
    // to become a zombie.
    std::vector<pid_t> killed;
    for (int round = 0; round < kEndRounds; ++round) {
        std::vector<pid_t> live = liveDescendants(root);
        // Removed only after the scan, so the descendants of `spared` remain in the list.
        std::erase(live, spared);
        if (live.empty()) break;
        for (pid_t pid : live) {
            ::kill(pid, SIGKILL);
            if (std::find(killed.begin(), killed.end(), pid) == killed.end()) killed.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return killed;
}

}  // namespace qorvex
