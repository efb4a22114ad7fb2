#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirn::api {

// What a "%" that is not followed by two hex digits means: forms keep it as
// the character it is, a path segment is refused.
enum class BrokenEscape { keep, refuse };

// Resolves every "%XX" to its byte; nothing else changes ("+" included).
// None only when `broken` is refuse and an escape is broken. The result is
// raw bytes: the caller decides what invalid UTF-8 means.
std::optional<std::string> percent_decode(std::string_view text, BrokenEscape broken);

}  // namespace mirn::api
