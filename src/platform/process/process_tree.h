#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace mirn::platform {

// One process as /proc shows it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// Every process /proc shows now; those that end while it is read may be
// missing.
std::vector<ProcessEntry> running_processes();

// The processes below `root`: its children, theirs, and so on (`root` itself
// not).
std::vector<pid_t> processes_below(pid_t root);

// Ends every process below `root`, whatever group or session it moved to:
// each is stopped as soon as it is found, so that none can start another
// unseen while the tree is read, then all are killed together. Those that
// are (or became) children of this process are reaped, each by its own id:
// a child of ours that is not below `root` keeps its exit status for whoever
// waits for it. The killed get `grace` to end; one that does not (it waits
// in the kernel) is left unreaped.
void end_processes_below(pid_t root, std::chrono::milliseconds grace);

// Makes this process the reaper of every orphan below it (or no longer):
// a process whose parent ends is handed to it rather than to init, so that
// it can still be found below it. Not passed on to children.
bool reap_orphans(bool on) noexcept;
bool reaps_orphans() noexcept;

}  // namespace mirn::platform
