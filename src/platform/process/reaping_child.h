#pragma once

#include <functional>

namespace mirn::platform {

// Runs `work` in a child process of its own and returns the exit code it
// returned. This process and the child both reap the orphans below them, so
// that nothing the work starts leaves the tree by a group or a session of
// its own: the child's bounds end what is below it (see run_process), and
// when the work ends, every process still below goes. A SIGTERM, SIGINT or
// SIGHUP that comes first ends the work and all below it at once; so does a
// child that cannot be started. Then the result is `failure_code`.
//
// Waits for the work without a bound of its own: each step of the work
// must have one. Only for a process that has one thread (the child is
// forked) and no other children.
[[nodiscard]] int run_in_reaping_child(const std::function<int()>& work, int failure_code);

}  // namespace mirn::platform
