#include "service/connection/connection_deadlines.h"

#include <algorithm>

namespace mirn::service {

ConnectionDeadlines::ConnectionDeadlines(const Clock& clock, Duration idle_timeout, Duration lifetime) noexcept
    : clock_(clock), idle_timeout_(idle_timeout), wrapped_at_(clock_.monotonic_now()) {
  read_idle_due_ = wrapped_at_ + idle_timeout_;
  write_idle_due_ = read_idle_due_;
  lifetime_due_ = wrapped_at_ + lifetime;
  unauthenticated_due_ = wrapped_at_ + kUnauthenticatedLifetime;
}

std::optional<ConnectionError> ConnectionDeadlines::lifetime_failure(bool authenticated) const noexcept {
  const auto now = clock_.monotonic_now();
  if (now >= lifetime_due_) return ConnectionError::lifetime_exceeded;
  if (!authenticated && now >= unauthenticated_due_) return ConnectionError::lifetime_exceeded;
  return std::nullopt;
}

bool ConnectionDeadlines::idle_passed(StreamDirection direction) const noexcept {
  const auto due = direction == StreamDirection::read ? read_idle_due_ : write_idle_due_;
  return clock_.monotonic_now() >= due;
}

void ConnectionDeadlines::start_header_limit(MonotonicTime since) noexcept {
  header_due_ = since + kRequestHeaderTimeout;
}

void ConnectionDeadlines::end_header_limit() noexcept { header_due_.reset(); }

bool ConnectionDeadlines::header_limit_passed() const noexcept {
  return header_due_ && clock_.monotonic_now() >= *header_due_;
}

void ConnectionDeadlines::record_traffic() noexcept {
  read_idle_due_ = clock_.monotonic_now() + idle_timeout_;
  write_idle_due_ = read_idle_due_;
}

void ConnectionDeadlines::start_body() noexcept {
  body_read_before_ = Duration::zero();
  body_read_since_.reset();
  body_due_after_.reset();
  body_bytes_counted_ = 0;
}

void ConnectionDeadlines::start_body_read() noexcept {
  body_read_since_ = clock_.monotonic_now();
  if (!body_due_after_) body_due_after_ = kBodyFloorGrace + kBodyFloorWindow;
}

ConnectionDeadlines::Duration ConnectionDeadlines::body_read_time() const noexcept {
  if (!body_read_since_) return body_read_before_;
  return body_read_before_ + (clock_.monotonic_now() - *body_read_since_);
}

void ConnectionDeadlines::count_body_bytes(std::size_t bytes) noexcept {
  if (!body_read_since_) return;
  body_bytes_counted_ += bytes;
  if (body_bytes_counted_ < kBodyFloorBytes) return;
  body_bytes_counted_ %= kBodyFloorBytes;
  body_due_after_ = std::max<Duration>(body_read_time(), kBodyFloorGrace) + kBodyFloorWindow;
}

void ConnectionDeadlines::end_body_read() noexcept {
  body_read_before_ = body_read_time();
  body_read_since_.reset();
}

bool ConnectionDeadlines::body_floor_passed() const noexcept {
  return body_read_since_ && body_read_time() >= *body_due_after_;
}

MonotonicTime ConnectionDeadlines::next_check(StreamDirection direction, bool authenticated) const noexcept {
  auto due = std::min(direction == StreamDirection::read ? read_idle_due_ : write_idle_due_, lifetime_due_);
  if (!authenticated) due = std::min(due, unauthenticated_due_);
  if (direction == StreamDirection::read && header_due_) due = std::min(due, *header_due_);
  if (direction == StreamDirection::read && body_read_since_) {
    due = std::min(due, *body_read_since_ + (*body_due_after_ - body_read_before_));
  }
  return due;
}

}  // namespace mirn::service
