#pragma once

#include <expected>

#include "app/shell/single_instance/instance_guard.h"
#include "platform/fs_unique_fd.h"

namespace mirn::app::shell {

// The lock file of the single instance, open for flock: a plain file of this user at the lock path, made when
// missing. Whatever else of this user stands there (a folder, a link, a pipe, a socket) is a leftover and is
// replaced; another user's entry is refused (LockFileUnusable) and stays.
[[nodiscard]] std::expected<platform::UniqueFd, InstanceError> open_instance_lock(const InstancePaths& paths);

}  // namespace mirn::app::shell
