#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirn::platform {

void fill_random(std::span<std::byte> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::fputs("system random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::uint32_t random_u32() noexcept {
  std::uint32_t value = 0;
  fill_random(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

}  // namespace mirn::platform
