#include "service/state/access_code.h"

#include <chrono>
#include <cstdio>

#include "platform/random.h"
#include "service/state/service_state.h"
#include "service/state/service_state_texts.h"

namespace mirn::service {

namespace {

constexpr std::uint64_t kCodeRange = 100'000'000;
constexpr std::uint32_t kCorrectionThreshold = 4'194'967'297u;  // 2^32 - 10^8 + 1
constexpr std::size_t kCodeLength = 8;

// Keeps the compiler from turning the comparison into an early exit.
inline std::uint32_t barrier(std::uint32_t value) noexcept {
  asm volatile("" : "+r"(value) : : "memory");
  return value;
}

bool all_ascii_digits(std::string_view text) noexcept {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void drop_stale_records(AuthAttempts& attempts, MonotonicTime now) {
  std::erase_if(attempts.clients, [now](const auto& entry) {
    const AuthAttemptRecord& record = entry.second;
    if (record.locked_until && *record.locked_until > now) return false;
    return elapsed_whole_seconds(record.last_failure, now) >= kAuthRecordLifetimeSeconds;
  });
}

// Restarts the window or clears a passed service lock; answers whether the
// service is still locked.
bool service_still_locked(AuthAttempts& attempts, MonotonicTime now) {
  if (elapsed_whole_seconds(attempts.window_start, now) >= kAuthWindowSeconds) {
    attempts.global_failures = 0;
    attempts.window_start = now;
    attempts.service_locked_until.reset();
    return false;
  }
  if (!attempts.service_locked_until) return false;
  if (now < *attempts.service_locked_until) return true;
  attempts.service_locked_until.reset();
  attempts.global_failures = 0;
  attempts.window_start = now;
  return false;
}

AccessCheck record_client_failure(AuthAttempts& attempts, std::string_view client_key, MonotonicTime now) {
  const std::string key(client_key);
  auto it = attempts.clients.find(key);
  if (it == attempts.clients.end()) {
    if (attempts.clients.size() >= kMaxAuthRecords) return AccessCheck::wrong;
    attempts.clients.emplace(key, AuthAttemptRecord{1, now, std::nullopt});
    return AccessCheck::wrong;
  }
  AuthAttemptRecord& record = it->second;
  if (record.locked_until) {
    record.locked_until.reset();
    record.failures = 1;
    record.last_failure = now;
    return AccessCheck::wrong;
  }
  if (record.failures < UINT8_MAX) ++record.failures;
  record.last_failure = now;
  if (record.failures < kClientFailureLimit) return AccessCheck::wrong;
  record.failures = 0;
  record.locked_until = now + std::chrono::seconds(kAuthLockSeconds);
  return AccessCheck::client_locked;
}

}  // namespace

std::uint32_t access_code_value(std::uint32_t first, const std::function<std::uint32_t()>& next_draw) {
  const std::uint64_t product = std::uint64_t{first} * kCodeRange;
  auto high = static_cast<std::uint32_t>(product >> 32);
  const auto low = static_cast<std::uint32_t>(product);
  if (low < kCorrectionThreshold) return high;
  const auto correction = static_cast<std::uint32_t>((std::uint64_t{next_draw()} * kCodeRange) >> 32);
  const std::uint32_t sum = low + correction;
  if (sum < low) ++high;  // the carry of the 32-bit addition
  return high;
}

std::string format_access_code(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value));
  return text;
}

std::string draw_access_code() {
  return format_access_code(access_code_value(platform::random_u32(), [] { return platform::random_u32(); }));
}

bool access_code_matches(std::string_view submitted, std::string_view stored) noexcept {
  if (submitted.size() != kCodeLength || !all_ascii_digits(submitted)) return false;
  if (stored.size() != kCodeLength) return false;
  std::uint32_t equal = 1;
  for (std::size_t i = 0; i < kCodeLength; ++i) {
    equal &= barrier(static_cast<std::uint32_t>(submitted[i] == stored[i]));
  }
  return barrier(equal) == 1;
}

namespace {

// The check itself; the caller holds `auth_attempts`.
AccessCheck verify_locked(AuthAttempts& attempts, ServiceState& service, MonotonicTime now, std::string_view client_key,
                          std::string_view submitted) {
  drop_stale_records(attempts, now);
  if (service_still_locked(attempts, now)) return AccessCheck::service_locked;

  if (auto it = attempts.clients.find(std::string(client_key)); it != attempts.clients.end()) {
    if (it->second.locked_until && *it->second.locked_until > now) return AccessCheck::client_locked;
  }

  const std::string stored = current_access_code(service);

  if (access_code_matches(submitted, stored)) {
    attempts.clients.erase(std::string(client_key));
    return AccessCheck::accepted;
  }

  if (attempts.global_failures < UINT16_MAX) ++attempts.global_failures;
  if (attempts.global_failures >= kServiceFailureLimit) {
    attempts.service_locked_until = now + std::chrono::seconds(kAuthLockSeconds);
    attempts.window_start = now;
    return AccessCheck::service_locked;
  }
  return record_client_failure(attempts, client_key, now);
}

}  // namespace

std::string current_access_code(ServiceState& service) {
  auto code = service.access_code.lock_or_fatal(texts::kAccessCodeLockPoisoned);
  return *code;
}

AccessCheck verify_access_code(ServiceState& service, std::string_view client_key, std::string_view submitted) {
  auto attempts = service.auth_attempts.lock_or_fatal(texts::kAuthAttemptLockPoisoned);
  // Read under the lock, so that checks see the clock in the order they run.
  const MonotonicTime now = service.clock->monotonic_now();
  return verify_locked(*attempts, service, now, client_key, submitted);
}

std::string regenerate_access_code(ServiceState& service) {
  auto attempts = service.auth_attempts.lock_or_fatal(texts::kAuthAttemptLockPoisoned);
  *attempts = AuthAttempts::fresh(service.clock->monotonic_now());
  std::string code = draw_access_code();
  {
    auto stored = service.access_code.lock_or_fatal(texts::kAccessCodeLockPoisoned);
    *stored = code;
  }
  return code;
}

}  // namespace mirn::service
