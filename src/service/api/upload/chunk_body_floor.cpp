#include "service/api/upload/chunk_body_floor.h"

#include <algorithm>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

}  // namespace

error_code chunk_body_too_slow() noexcept { return make_error_code(asio::error::timed_out); }

void FlooredBodyReader::wait_for_next_slice() {
  const auto now = std::chrono::steady_clock::now();
  if (!grace_end_) grace_end_ = now + floor_.grace;
  const auto due = std::max(now, *grace_end_) + floor_.window;
  due_.store(due.time_since_epoch().count(), std::memory_order_relaxed);
}

asio::awaitable<std::expected<std::size_t, error_code>> FlooredBodyReader::read_piece(std::span<char> into) {
  wait_for_next_slice();
  auto first = co_await (read_slices(into) || watch_due_time());
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  if (std::get<1>(first)) co_return std::unexpected(chunk_body_too_slow());
  co_return std::unexpected(make_error_code(asio::error::operation_aborted));
}

asio::awaitable<std::expected<std::size_t, error_code>> FlooredBodyReader::read_slices(std::span<char> into) {
  const auto slice = static_cast<std::size_t>(std::max<std::uint64_t>(floor_.bytes, 1));
  std::size_t filled = 0;
  while (filled < into.size()) {
    const std::size_t wanted = std::min(slice, into.size() - filled);
    auto reading = body_.read_piece(into.subspan(filled, wanted), limit_);
    const auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(read.error());
    filled += *read;
    if (*read < wanted) break;  // the body's end
    wait_for_next_slice();
  }
  co_return filled;
}

asio::awaitable<bool> FlooredBodyReader::watch_due_time() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto due_at = due();
    timer.expires_at(due_at);
    const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return false;           // cancelled: the read ended first, or the handler was dropped
    if (due() <= due_at) co_return true;  // no slice came since the timer was set
  }
}

}  // namespace mirn::api
