#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace mirn {

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace mirn
