#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace mirn::app::shell {

// Starts a child process that runs `body` and ends with its result as exit code. The first time the child opens
// an entry whose last name is `name` (by any path, relative or not), the open waits until `swap` has run to its end
// in a process of its own as the user `uid`; then the kernel performs the open as asked. So a swap lands exactly
// between whatever the child did before that open and the open itself, without a window left to chance.
[[nodiscard]] pid_t run_with_swap_before_open(const std::string& name, uid_t uid, std::function<void()> swap,
                                              std::function<int()> body);

}  // namespace mirn::app::shell
