#include "service/api/download/download_body.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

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

// Runs on a pool thread. The job owns its piece and shares the file, so a
// read whose waiter gave up still has both until it returns.
std::expected<std::string, std::error_code> read_piece(const platform::OpenFile& file, std::uint64_t offset,
                                                       std::size_t length) {
  std::string piece;
  std::error_code failure;
  piece.resize_and_overwrite(length, [&](char* data, std::size_t capacity) -> std::size_t {
    auto read = file.read_at(offset, std::as_writable_bytes(std::span(data, capacity)));
    if (!read) {
      failure = read.error();
      return 0;
    }
    return *read;
  });
  if (failure) return std::unexpected(failure);
  return piece;
}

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
      remaining_(total) {}

// A body dropped before its end leaves its guard unfinished; the guard then
// ends the lease as "cancelled" on a task of its own.
DownloadBody::~DownloadBody() = default;

bool DownloadBody::cancel_requested() { return guard_->cancel().borrow(); }

bool DownloadBody::lifetime_over() const {
  return clock_->monotonic_now() - guard_->started_at() >= download_lifetime;
}

void DownloadBody::start_read() {
  pending_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, download_read_size));
  auto [sender, receiver] = async::make_oneshot<ReadResult>();
  pending_read_.emplace(std::move(receiver));
  asio::post(blocking_pool_,
             [file = file_, offset = next_offset_, length = pending_length_, sender = std::move(sender)]() mutable {
               sender.send(read_piece(*file, offset, length));
             });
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

asio::awaitable<DownloadBody::Woken> DownloadBody::wait_for_read() {
  // The read ahead usually finished while the piece before was being sent:
  // then there is nothing to race against.
  if (auto ready = pending_read_->try_receive()) {
    pending_read_.reset();
    if (!*ready) co_return Woken{std::nullopt, ReadResult(std::unexpected(std::make_error_code(std::errc::io_error)))};
    co_return Woken{std::nullopt, std::move(**ready)};
  }
  const auto elapsed = clock_->monotonic_now() - guard_->started_at();
  asio::steady_timer lifetime(co_await asio::this_coro::executor,
                              std::max(std::chrono::steady_clock::duration::zero(), download_lifetime - elapsed));
  auto woken = co_await (pending_read_->receive() || guard_->cancel().changed() ||
                         lifetime.async_wait(asio::as_tuple(asio::use_awaitable)));
  pending_read_.reset();
  if (woken.index() == 1) co_return Woken{DownloadEnd::cancelled, std::nullopt};
  if (woken.index() == 2) co_return Woken{DownloadEnd::expired, std::nullopt};
  auto& received = std::get<0>(woken);
  if (!received) co_return Woken{std::nullopt, ReadResult(std::unexpected(std::make_error_code(std::errc::io_error)))};
  co_return Woken{std::nullopt, std::move(*received)};
}

asio::awaitable<error_code> DownloadBody::end(DownloadEnd end) {
  done_ = true;
  pending_read_.reset();
  co_await guard_->finish(end);
  guard_.reset();
  file_.reset();
  co_return error_for(end);
}

asio::awaitable<std::expected<std::string, error_code>> DownloadBody::next_piece() {
  if (done_) co_return std::string{};
  if (!pending_read_ && sent_ == total_) {
    co_await end(DownloadEnd::complete);
    co_return std::string{};
  }
  if (cancel_requested()) co_return std::unexpected(co_await end(DownloadEnd::cancelled));
  if (lifetime_over()) co_return std::unexpected(co_await end(DownloadEnd::expired));
  if (!pending_read_) start_read();

  Woken woken = co_await wait_for_read();
  if (woken.end) co_return std::unexpected(co_await end(*woken.end));
  if (!*woken.read) co_return std::unexpected(co_await end(DownloadEnd::failed));
  std::string piece = std::move(**woken.read);
  if (piece.empty()) co_return std::unexpected(co_await end(DownloadEnd::failed));  // the file ended early
  take_back_unread(piece.size());

  sent_ += piece.size();
  guard_->set_transferred_bytes(sent_);
  // The next read runs while the journal is updated and the connection
  // sends this piece.
  if (remaining_ > 0 && !cancel_requested() && !lifetime_over()) start_read();
  co_await guard_->ledger().record_progress(guard_->lease_id(), sent_);
  co_return piece;
}

}  // namespace mirn::api
