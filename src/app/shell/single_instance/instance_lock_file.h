#pragma once

#include <expected>
#include <string_view>

#include "app/shell/single_instance/instance_folder.h"
#include "app/shell/single_instance/instance_guard.h"
#include "platform/unique_fd.h"

namespace mirn::app::shell {

// The lock file `name` of the single instance in `folder`, open for flock: a plain file of this user, made when
// missing. Whatever else of this user stands there (a folder, a link, a pipe, a socket) is a leftover and is
// replaced; another user's entry is refused (LockFileUnusable) and stays.
[[nodiscard]] std::expected<platform::UniqueFd, InstanceError> open_instance_lock(const InstanceFolder& folder,
                                                                                  std::string_view name);

}  // namespace mirn::app::shell
