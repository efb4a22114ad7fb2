#include "service/api/download/download_body.h"

#include <algorithm>
#include <span>
#include <utility>

#include <boost/asio/post.hpp>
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

// Runs on a pool thread. It owns its buffer and shares the file, so a read
// whose waiter gave up still has both until it returns. A job the pool
// drops unrun reports a failed read, so nobody waits for it forever.
class ReadJob {
 public:
  ReadJob(std::shared_ptr<PieceHandoff> handoff, std::shared_ptr<const platform::OpenFile> file, PieceBuffer buffer,
          std::uint64_t offset, std::size_t length)
      : handoff_(std::move(handoff)),
        file_(std::move(file)),
        buffer_(std::move(buffer)),
        offset_(offset),
        length_(length) {}
  ReadJob(ReadJob&&) noexcept = default;
  ReadJob& operator=(ReadJob&&) = delete;
  ~ReadJob() {
    if (handoff_) handoff_->deliver(PieceRead{std::move(buffer_), std::unexpected(std::make_error_code(std::errc::io_error))});
  }

  void operator()() {
    auto length = file_->read_at(offset_, std::span(buffer_.get(), length_));
    std::exchange(handoff_, nullptr)->deliver(PieceRead{std::move(buffer_), length});
  }

 private:
  std::shared_ptr<PieceHandoff> handoff_;
  std::shared_ptr<const platform::OpenFile> file_;
  PieceBuffer buffer_;
  std::uint64_t offset_;
  std::size_t length_;
};

}  // namespace

DownloadBody::DownloadBody(DownloadLeaseGuard guard, std::shared_ptr<const platform::OpenFile> file,
                           std::uint64_t start, std::uint64_t total, asio::any_io_executor blocking_pool,
                           std::shared_ptr<const Clock> clock)
    : guard_(std::move(guard)),
      file_(std::move(file)),
      blocking_pool_(std::move(blocking_pool)),
      clock_(std::move(clock)),
      next_offset_(start),
      total_(total),
      remaining_(total),
      piece_capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(total, download_read_size))) {}

// A body dropped before its end leaves its guard unfinished; the guard then
// ends the lease as "cancelled" on a task of its own.
DownloadBody::~DownloadBody() {
  if (lifetime_timer_) lifetime_timer_->cancel();
}

void DownloadBody::start_watching(const asio::any_io_executor& executor) {
  const auto elapsed = clock_->monotonic_now() - guard_->started_at();
  lifetime_timer_ = std::make_shared<asio::steady_timer>(
      executor, std::max(std::chrono::steady_clock::duration::zero(), download_lifetime - elapsed));
  start_stop_watch(executor, guard_->cancel(), lifetime_timer_, handoff_);
}

// The watch reports what happened while a read was pending; the value and
// the clock are also read at the start of every pass.
std::optional<DownloadEnd> DownloadBody::stop_reason() {
  if (guard_->cancel().borrow()) return DownloadEnd::cancelled;
  if (auto stopped = handoff_->stopped()) return stopped;
  if (clock_->monotonic_now() - guard_->started_at() >= download_lifetime) return DownloadEnd::expired;
  return std::nullopt;
}

void DownloadBody::start_read() {
  pending_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece_capacity_));
  if (!spare_) spare_ = std::make_unique<std::byte[]>(piece_capacity_);
  asio::post(blocking_pool_, ReadJob(handoff_, file_, std::move(spare_), next_offset_, pending_length_));
  reading_ = true;
  next_offset_ += pending_length_;
  remaining_ -= pending_length_;
}

// A read may deliver less than asked without the file having ended; the
// rest is asked for again, and only a read of 0 bytes means the end.
void DownloadBody::take_back_unread(std::size_t delivered) {
  const std::size_t unread = pending_length_ - delivered;
  next_offset_ -= unread;
  remaining_ += unread;
}

asio::awaitable<error_code> DownloadBody::end(DownloadEnd end) {
  done_ = true;
  lifetime_timer_->cancel();
  co_await guard_->finish(end);
  guard_.reset();
  file_.reset();
  sending_.reset();
  spare_.reset();
  handoff_.reset();  // a read still running keeps its own share
  co_return error_for(end);
}

asio::awaitable<std::expected<std::string_view, error_code>> DownloadBody::next_piece() {
  if (done_) co_return std::string_view{};
  if (!lifetime_timer_) start_watching(co_await asio::this_coro::executor);
  if (!reading_ && sent_ == total_) {
    co_await end(DownloadEnd::complete);
    co_return std::string_view{};
  }
  if (const auto stop = stop_reason()) {
    const error_code error = co_await end(*stop);
    co_return std::unexpected(error);
  }
  if (!reading_) start_read();

  PieceHandoff::Outcome outcome = co_await handoff_->next();
  reading_ = false;
  if (const auto* stop = std::get_if<DownloadEnd>(&outcome)) {
    const error_code error = co_await end(*stop);
    co_return std::unexpected(error);
  }
  PieceRead& read = std::get<PieceRead>(outcome);
  if (!read.length || *read.length == 0) {  // a read error, or the file ended early
    const error_code error = co_await end(DownloadEnd::failed);
    co_return std::unexpected(error);
  }
  take_back_unread(*read.length);
  sent_ += *read.length;
  guard_->set_transferred_bytes(sent_);
  // The connection has sent the piece before, so its buffer is free again.
  spare_ = std::exchange(sending_, std::move(read.buffer));
  // The next read runs while the journal is updated and this piece is sent.
  if (remaining_ > 0 && !stop_reason()) start_read();
  co_await guard_->ledger().record_progress(guard_->lease_id(), sent_);
  co_return std::string_view(reinterpret_cast<const char*>(sending_.get()), *read.length);
}

}  // namespace mirn::api
