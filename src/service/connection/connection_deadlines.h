#pragma once

#include <chrono>
#include <optional>

#include "common/clock.h"
#include "service/connection/connection_error.h"

namespace mirn::service {

enum class StreamDirection { read, write };

// A connection that has not carried a logged-in request may live this long,
// whatever idle time the caller chose.
inline constexpr std::chrono::seconds kUnauthenticatedLifetime{30};

// A request's header must be complete this long after its limit started.
inline constexpr std::chrono::seconds kRequestHeaderTimeout{15};

// The deadline rules of one connection, measured on the injected clock:
// an idle deadline per direction that traffic in either direction moves,
// an absolute lifetime, the not-logged-in lifetime, and, while a request
// header is awaited, the header limit on reads.
class ConnectionDeadlines {
 public:
  using Duration = std::chrono::steady_clock::duration;

  ConnectionDeadlines(const Clock& clock, Duration idle_timeout, Duration lifetime) noexcept;

  // The failure of the lifetime check that runs before every read, write
  // and flush, or none.
  std::optional<ConnectionError> lifetime_failure(bool authenticated) const noexcept;

  bool idle_passed(StreamDirection direction) const noexcept;

  // The header limit, from `since` on, until it is ended.
  void start_header_limit(MonotonicTime since) noexcept;
  void end_header_limit() noexcept;
  bool header_limit_passed() const noexcept;
  MonotonicTime wrapped_at() const noexcept { return wrapped_at_; }

  // At least one byte moved: both directions count as active from now.
  void record_traffic() noexcept;

  // When a pending operation in `direction` must look at the rules again:
  // the earliest deadline that could fail it.
  MonotonicTime next_check(StreamDirection direction, bool authenticated) const noexcept;

  MonotonicTime now() const noexcept { return clock_.monotonic_now(); }

 private:
  const Clock& clock_;
  Duration idle_timeout_;
  MonotonicTime wrapped_at_;
  std::optional<MonotonicTime> header_due_;
  MonotonicTime read_idle_due_;
  MonotonicTime write_idle_due_;
  MonotonicTime lifetime_due_;
  MonotonicTime unauthenticated_due_;
};

}  // namespace mirn::service
