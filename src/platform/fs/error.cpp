#include "platform/fs/error.h"

#include <cerrno>

namespace mirn::platform {

std::error_code last_system_error() noexcept { return {errno, std::system_category()}; }

std::string describe_error(std::error_code error) {
  return error.message() + " (errno " + std::to_string(error.value()) + ")";
}

}  // namespace mirn::platform
