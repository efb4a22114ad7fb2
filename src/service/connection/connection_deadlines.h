#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The slowest a request body may arrive, whatever its framing and route: at
// least kBodyFloorBytes in every kBodyFloorWindow of reading, once
// kBodyFloorGrace of reading has passed; a smaller body must be whole by
// then. A phone on slow Wi-Fi sends many times more; a body that
// trickles in only to keep the request's permits taken falls under it.
inline constexpr std::uint64_t kBodyFloorBytes = 65'536;
inline constexpr std::chrono::seconds kBodyFloorWindow{10};
inline constexpr std::chrono::seconds kBodyFloorGrace{10};

// The deadline rules of one connection, measured on the injected clock:
// an idle deadline per direction that traffic in either direction moves,
// an absolute lifetime, the not-logged-in lifetime, while a request header
// is awaited the header limit on reads, and while a body is read its floor.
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

  // The floor of the current request's body, measured in the time spent
  // reading it: between two reads (a handler at work on what it has) the
  // body is not asked for and not timed. That time and the bytes counted
  // towards the next kBodyFloorBytes carry over from one read to the next,
  // so a body read in small pieces meets the same floor as one read whole.
  void start_body() noexcept;
  void start_body_read() noexcept;
  void count_body_bytes(std::size_t bytes) noexcept;
  void end_body_read() noexcept;
  bool body_floor_passed() const noexcept;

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
  // The body's reading time, from its earlier reads and the current one.
  Duration body_read_time() const noexcept;

  Duration body_read_before_ = Duration::zero();  // of the reads that ended
  std::optional<MonotonicTime> body_read_since_;  // while a read of the body waits
  std::optional<Duration> body_due_after_;        // reading time by which the next bytes are due
  std::uint64_t body_bytes_counted_ = 0;          // towards the next kBodyFloorBytes
};

}  // namespace mirn::service
