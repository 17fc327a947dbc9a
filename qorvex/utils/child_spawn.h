#pragma once
// Starting a helper process that talks to this one over one descriptor,
// and ending what it started.

#include <sys/types.h>

#include <vector>

namespace qorvex {

// The descriptor a child started by spawnChild has its channel on.
constexpr int kChildChannelFd = 3;

// Starts `program` with `argv` (null-terminated) and this process's
// environment: its stdin reads /dev/null, `channel` becomes its descriptor
// kChildChannelFd and it inherits no other descriptor above stderr; no
// signal is blocked and the terminating ones take their default actions.
// With `ownGroup` it leads a process group of its own. Returns 0 with the
// child's id in `pid`, or the error number.
int spawnChild(const char* program, char* const argv[], int channel, bool ownGroup, pid_t& pid);

// The live descendants of `root` (zombies left out), found through the
// parents every process's /proc/<pid>/stat gives.
std::vector<pid_t> liveDescendants(pid_t root);

// Kills (SIGKILL) every live descendant of `root` but `spared` (whose own
// descendants are killed), found through the parents /proc gives, until
// none is left; `root` itself is left alone. A descendant that leaves its
// group or session (setsid) is still found while its parent lives, and
// after, when `root` is its subreaper (PR_SET_CHILD_SUBREAPER). Stop the
// processes that could start more first. Returns the pids it killed.
std::vector<pid_t> endDescendants(pid_t root, pid_t spared = -1);

}  // namespace qorvex
