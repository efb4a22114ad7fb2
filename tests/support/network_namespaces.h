#pragma once

#include <string>

// The tests' own network namespaces are named "mirn-<tag><creator>-…", the
// creator being the test process: its id and the time it started
// ("<pid>.<start>", the start in clock ticks after boot as /proc/<pid>/stat
// gives it), so that a process that took the id later is not taken for it.
namespace mirn::testing {

// This process's "<pid>.<start>".
std::string namespace_creator_mark();

// Removes every namespace of ours whose creator is gone. A case that CTest
// ends at its time-out is killed and removes nothing; its namespaces would
// stay for good. The namespaces of running creators stay, so that programs
// may run beside each other. A name that carries no start time (made before
// the names did) is judged by the id alone: while any process runs under
// it, the namespace stays.
void remove_namespaces_of_gone_creators();

}  // namespace mirn::testing
