#include "service/api/download/download_body.h"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include "service/api/download/download_stop_watch.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

error_code error_for(DownloadEnd end) {
  switch (end) {
    case DownloadEnd::cancelled:
      return make_error_code(boost::system::errc::operation_canceled);
    case DownloadEnd::expired:
      return make_error_code(boost::system::errc::timed_out);
    case DownloadEnd::failed:
    case DownloadEnd::complete:
      break;
  }
  return make_error_code(boost::system::errc::io_error);
}

}  // namespace

DownloadBody::DownloadBody(DownloadLeaseGuard guard, std::shared_ptr<const platform::OpenFile> file,
                           std::uint64_t start, std::uint64_t total, asio::any_io_executor blocking_pool,
                           std::shared_ptr<const Clock> clock)
    : guard_(std::move(guard)),
      file_(file),
      reads_(std::make_shared<ReadQueue>(std::move(file), std::move(blocking_pool))),
      clock_(std::move(clock)),
      next_offset_(start),
      total_(total),
      remaining_(total),
      piece_capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(total, kDownloadReadSize))) {}

// A body dropped before its end leaves its guard unfinished; the guard then
// ends the lease as "cancelled" on a task of its own. Reads not yet begun
// are dropped; the one running finishes on its own.
DownloadBody::~DownloadBody() {
  if (lifetime_timer_) lifetime_timer_->cancel();
  if (reads_) reads_->stop(DownloadEnd::cancelled);
}

void DownloadBody::start_watching(const asio::any_io_executor& executor) {
  const auto elapsed = clock_->monotonic_now() - guard_->started_at();
  lifetime_timer_ = std::make_shared<asio::steady_timer>(
      executor, std::max(std::chrono::steady_clock::duration::zero(), kDownloadLifetime - elapsed));
  start_stop_watch(executor, guard_->cancel(), lifetime_timer_, reads_);
}

// The watch reports what happened while a read was pending; the value and
// the clock are also read at the start of every pass.
std::optional<DownloadEnd> DownloadBody::stop_reason() {
  if (guard_->cancel().borrow()) return DownloadEnd::cancelled;
  if (auto stopped = reads_->stopped()) return stopped;
  if (clock_->monotonic_now() - guard_->started_at() >= kDownloadLifetime) return DownloadEnd::expired;
  return std::nullopt;
}

PieceBuffer DownloadBody::free_buffer() {
  if (free_.empty()) return std::make_unique<std::byte[]>(piece_capacity_);
  PieceBuffer buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void DownloadBody::queue_reads() {
  if (!asked_.empty() && kDownloadReadsAhead - asked_.size() < kDownloadReadBatch) return;
  while (asked_.size() < kDownloadReadsAhead && remaining_ > 0) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece_capacity_));
    reads_->read(free_buffer(), next_offset_, length);
    asked_.push_back(length);
    next_offset_ += length;
    remaining_ -= length;
  }
}

asio::awaitable<error_code> DownloadBody::end(DownloadEnd end) {
  done_ = true;
  lifetime_timer_->cancel();
  reads_->stop(end);
  co_await guard_->finish(end);
  guard_.reset();
  arrived_.clear();
  sending_.clear();
  pieces_.clear();
  free_.clear();
  file_.reset();
  reads_.reset();  // a read still running keeps the queue, its buffer and the file
  co_return error_for(end);
}

// The finished reads in order, up to the first that failed or came back
// short: a short piece means the file ended, so it is the last one sent.
void DownloadBody::take_arrived() {
  for (PieceRead& read : arrived_) {
    const std::size_t asked = asked_.front();
    asked_.pop_front();
    if (!read.length || *read.length == 0) {
      read_failed_ = true;
      break;
    }
    sent_ += *read.length;
    pieces_.emplace_back(read.buffer.get(), *read.length);
    sending_.push_back(std::move(read.buffer));
    if (*read.length < asked) {
      read_failed_ = true;
      break;
    }
  }
  arrived_.clear();
}

[[nodiscard]] asio::awaitable<std::expected<std::span<const asio::const_buffer>, error_code>>
DownloadBody::next_pieces() {
  if (done_) co_return std::span<const asio::const_buffer>{};
  if (!lifetime_timer_) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    start_watching(executor);
  }
  // The connection has sent the pieces before, so their buffers are free.
  for (PieceBuffer& buffer : sending_) free_.push_back(std::move(buffer));
  sending_.clear();
  pieces_.clear();
  if (read_failed_) {
    const error_code error = co_await end(DownloadEnd::failed);
    co_return std::unexpected(error);
  }
  if (asked_.empty() && sent_ == total_) {
    co_await end(DownloadEnd::complete);
    co_return std::span<const asio::const_buffer>{};
  }
  if (const auto stop = stop_reason()) {
    const error_code error = co_await end(*stop);
    co_return std::unexpected(error);
  }
  queue_reads();

  const std::optional<DownloadEnd> stop = co_await reads_->wait(arrived_, kDownloadPiecesPerWrite);
  if (stop) {
    const error_code error = co_await end(*stop);
    co_return std::unexpected(error);
  }
  take_arrived();
  if (pieces_.empty()) {  // the first read failed, or the file ended early
    const error_code error = co_await end(DownloadEnd::failed);
    co_return std::unexpected(error);
  }
  guard_->set_transferred_bytes(sent_);
  // More reads run while the journal is updated and these pieces are sent.
  if (!read_failed_ && !stop_reason()) queue_reads();
  co_await guard_->ledger().record_progress(guard_->lease_id(), sent_);
  co_return std::span<const asio::const_buffer>(pieces_);
}

}  // namespace mirn::api

namespace mirn::api {

asio::awaitable<void> DownloadBody::record_progress_when_due() {
  const MonotonicTime now = clock_->monotonic_now();
  if (sent_ - recorded_ < kDownloadProgressStep && now - recorded_at_ < kDownloadProgressInterval && remaining_ > 0) {
    co_return;
  }
  recorded_ = sent_;
  recorded_at_ = now;
  co_await guard_->ledger().record_progress(guard_->lease_id(), sent_);
}

// Between steps, as between pieces: the stop signals and the lifetime.
// After every send the byte count, so that a body dropped mid-step still
// reports what went out, and, every few MiB or a quarter second, the
// journal. A send that finds the file at its end means the file became
// shorter.
asio::awaitable<std::optional<error_code>> DownloadBody::send_from_file(service::BodySink& sink) {
  if (!lifetime_timer_) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    start_watching(executor);
  }
  while (remaining_ > 0) {
    if (const auto stop = stop_reason()) {
      const error_code error = co_await end(*stop);
      co_return error;
    }
    std::uint64_t step = std::min<std::uint64_t>(remaining_, kDownloadSendStep);
    while (step > 0) {
      auto sent = co_await sink.send_file(*file_, next_offset_, static_cast<std::size_t>(step));
      if (!sent) {
        if (sent.error() == asio::error::operation_not_supported) co_return std::nullopt;
        co_return sent.error();  // the connection failed; the dropped body ends the lease
      }
      if (*sent == 0) {
        const error_code error = co_await end(DownloadEnd::failed);
        co_return error;
      }
      next_offset_ += *sent;
      remaining_ -= *sent;
      sent_ += *sent;
      step -= *sent;
      guard_->set_transferred_bytes(sent_);
      // Inside the step: a slow phone needs many sends for one step, and
      // its progress must not wait for the whole of it.
      co_await record_progress_when_due();
    }
  }
  co_await end(DownloadEnd::complete);
  co_return error_code{};
}

asio::awaitable<error_code> DownloadBody::write_body(service::BodySink& sink) {
  if (!done_) {
    auto ended = co_await send_from_file(sink);
    if (ended) co_return *ended;
  }
  // The rest of the span, read and written from memory.
  const error_code rest = co_await ReplyStream::write_body(sink);
  co_return rest;
}

}  // namespace mirn::api
