#pragma once

#include <string>
#include <string_view>

namespace mirn::api {

// The "/"-joined names of `path` below `root` (the whole path when it does
// not lie below root), each as UTF-8 with U+FFFD for invalid bytes; empty,
// "." and ".." names are dropped. The root itself gives the empty text.
std::string share_relative_text(std::string_view root, std::string_view path);

}  // namespace mirn::api
