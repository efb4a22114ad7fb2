#pragma once

#include <string>
#include <string_view>

namespace mirn::network {

// The text with every invalid UTF-8 sequence replaced by U+FFFD. Linux names
// and paths are bytes; JSON needs valid text.
std::string utf8_or_replacement(std::string_view bytes);

}  // namespace mirn::network
