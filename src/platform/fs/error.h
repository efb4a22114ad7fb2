#pragma once

#include <string>
#include <system_error>

namespace mirn::platform {

// The current errno as an error code of the system category.
std::error_code last_system_error() noexcept;

// A readable system text with its code, for messages that show the cause
// after a German sentence, e.g. "No such file or directory (errno 2)".
std::string describe_error(std::error_code error);

}  // namespace mirn::platform
