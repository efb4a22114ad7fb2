#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs/error.h"

namespace mirn::shares {

// A share decision: the value, or the German sentence that refuses it.
template <typename T>
using ShareResult = std::expected<T, std::string>;

inline std::unexpected<std::string> refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// For sentences that end in ": " and show the system's cause.
inline std::unexpected<std::string> refuse(std::string_view sentence, std::error_code cause) {
  return std::unexpected(std::string(sentence) + platform::describe_error(cause));
}

}  // namespace mirn::shares
