#pragma once

// Short blocking sections over plain locks. Locking a std::mutex fails only
// when the system is broken; there is no safe way on, so the failure ends
// the program with the lock's fault text. Never hold these across co_await.

#include "common/fatal.h"

#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace mirn::service {

template <class Mutex>
[[nodiscard]] std::unique_lock<Mutex> lock_or_fatal(Mutex& mutex, std::string_view fault) noexcept {
  try {
    return std::unique_lock<Mutex>(mutex);
  } catch (...) {
    fatal(fault);
  }
}

[[nodiscard]] inline std::shared_lock<std::shared_mutex> read_lock_or_fatal(std::shared_mutex& mutex,
                                                                           std::string_view fault) noexcept {
  try {
    return std::shared_lock<std::shared_mutex>(mutex);
  } catch (...) {
    fatal(fault);
  }
}

}  // namespace mirn::service
