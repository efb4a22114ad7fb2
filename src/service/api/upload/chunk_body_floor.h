#pragma once

// The reading of one chunk body under its floor (upload_limits::
// ChunkBodyFloor). The body is read in slices of the floor's byte count,
// and each slice must arrive within the floor's window of the moment the
// reader began waiting for it, the grace at the start added. Only the time
// spent reading counts: between two reads (a chunk waiting for its disk
// work) the body is not asked for and not timed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "service/api/common/upload_limits.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

// What a floored read fails with when the body fell under the floor; the
// read it cut off leaves the body unusable, so the connection closes after
// the reply.
boost::system::error_code chunk_body_too_slow() noexcept;

class FlooredBodyReader {
 public:
  FlooredBodyReader(service::RequestBody& body, std::uint64_t limit, upload_limits::ChunkBodyFloor floor)
      : body_(body), limit_(limit), floor_(floor) {}
  FlooredBodyReader(const FlooredBodyReader&) = delete;
  FlooredBodyReader& operator=(const FlooredBodyReader&) = delete;

  // As RequestBody::read_piece under the reader's limit, or
  // chunk_body_too_slow().
  [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_piece(
      std::span<char> into);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_slices(
      std::span<char> into);
  // True when the due time passed while a slice was awaited; false once
  // cancelled, as when the read is done first.
  [[nodiscard]] boost::asio::awaitable<bool> watch_due_time();
  // The next slice is due a window from now, or from the grace's end.
  void wait_for_next_slice();
  TimePoint due() const { return TimePoint(TimePoint::duration(due_.load(std::memory_order_relaxed))); }

  service::RequestBody& body_;
  std::uint64_t limit_;
  upload_limits::ChunkBodyFloor floor_;
  std::optional<TimePoint> grace_end_;  // set by the first read
  std::atomic<TimePoint::rep> due_{0};
};

}  // namespace mirn::api
