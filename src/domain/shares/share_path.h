#pragma once

#include <string>
#include <string_view>

#include "domain/shares/share_result.h"
#include "platform/fs/entry_info.h"

namespace mirn::shares {

enum class PathKind { file = 0, folder = 1, either = 2 };

// The rule for one name below a share root, applied to `path` (the path
// built so far, ending in `name`): the entry must exist, must not be a
// symbolic link, and must not be hidden (a name starting with "."; that
// includes the work folder ".mirn"). Gives the entry as found.
[[nodiscard]] ShareResult<platform::EntryInfo> check_share_component(std::string_view path, std::string_view name);

// Turns a path that a phone sent into the canonical path it names, proven
// to lie inside the canonical `root` with every name below the root passing
// the component rule. The lexical checks run before any disk access.
[[nodiscard]] ShareResult<std::string> resolve_share_path(std::string_view root, std::string_view relative,
                                                          PathKind kind);

// Proves that the canonical `path` lies inside `root` and that every name
// below the root passes the component rule (the root itself is not tested).
[[nodiscard]] ShareResult<void> verify_share_chain(std::string_view root, std::string_view path);

}  // namespace mirn::shares
