#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/shares/share_result.h"

namespace mirn::shares {

// The lexical pass over a path that a phone sent, made before anything
// touches the disk. Both "/" and "\" separate. A root (which also starts a
// UNC or device prefix), a ".." anywhere and a NUL byte refuse the whole
// path; "." and empty pieces are dropped. An empty path names the share
// root and gives no names. Linux has neither drive letters nor alternate
// data streams, so ":" is an ordinary name character ("C:x" names a file).
[[nodiscard]] ShareResult<std::vector<std::string>> split_requested_path(std::string_view relative);

}  // namespace mirn::shares
