#pragma once

// The 8-digit access code and the guess lockout: 10 wrong guesses lock a
// client for 300 s, 50 wrong guesses in a (non-sliding) 300 s window lock
// the whole service for 300 s.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"

namespace mirn::service {

struct ServiceState;

inline constexpr std::uint64_t kAuthWindowSeconds = 300;
inline constexpr std::uint64_t kAuthLockSeconds = 300;
inline constexpr std::uint64_t kAuthRecordLifetimeSeconds = 600;
inline constexpr std::uint8_t kClientFailureLimit = 10;
inline constexpr std::uint16_t kServiceFailureLimit = 50;
inline constexpr std::size_t kMaxAuthRecords = 1024;

struct AuthAttemptRecord {
  std::uint8_t failures = 0;
  MonotonicTime last_failure;
  std::optional<MonotonicTime> locked_until;
};

struct AuthAttempts {
  MonotonicTime window_start;
  std::optional<MonotonicTime> service_locked_until;
  std::uint16_t global_failures = 0;
  std::unordered_map<std::string, AuthAttemptRecord> clients;

  static AuthAttempts fresh(MonotonicTime now) { return AuthAttempts{now, std::nullopt, 0, {}}; }
};

enum class AccessCheck { accepted = 0, wrong = 1, client_locked = 2, service_locked = 3 };

// A uniform value below 10^8 by multiply-and-shift with one correction
// draw: `first` is the first 32-bit draw, `next_draw` gives the second one
// when it is needed.
std::uint32_t access_code_value(std::uint32_t first, const std::function<std::uint32_t()>& next_draw);

// Eight digits, zero-padded on the left.
std::string format_access_code(std::uint32_t value);

// A fresh code from the system random source.
std::string draw_access_code();

// Clears the lockout, draws and stores a new code; gives a copy of it.
std::string regenerate_access_code(ServiceState& service);

// `submitted` is the guess as received, bytes unchanged.
AccessCheck verify_access_code(ServiceState& service, std::string_view client_key, std::string_view submitted);

// A copy of the code now in force.
std::string current_access_code(ServiceState& service);

// Exactly 8 ASCII digits equal to the 8-byte stored code, compared in time
// that does not depend on where they differ.
bool access_code_matches(std::string_view submitted, std::string_view stored) noexcept;

}  // namespace mirn::service
