#pragma once

// How the desktop program ends once its window shell has ended, whatever
// ended it (quit_app, the tray's quit, the last window closed).

#include <chrono>

namespace mirn::service {
class Runtime;
}

namespace mirn::app {

// How long the exit waits for the shared runtime's threads, the blocking
// pool's jobs above all, after the service has stopped.
inline constexpr std::chrono::milliseconds kRuntimeExitBound{2000};
// How long the exit waits for the log's queued lines to be written.
inline constexpr std::chrono::milliseconds kLogFlushExitBound{500};

// Ends `runtime`, waiting at most kRuntimeExitBound. A job that is still
// running then (a file operation on a hung mount, an outside call that never
// answers) would keep a process with a dead window alive, holding the
// single-instance lock: it is left to end with the process, and one warning
// says so. The runtime must then not be destroyed; end the process instead.
void end_runtime_for_exit(service::Runtime& runtime);

// Ends the process with `code`: the log gets kLogFlushExitBound for its
// queued lines, stdio is flushed, then _exit. No static destructor runs and
// no thread is joined, so a job that still runs cannot hold the end up; the
// kernel closes every descriptor, which frees the single-instance lock.
[[noreturn]] void end_process(int code);

}  // namespace mirn::app
