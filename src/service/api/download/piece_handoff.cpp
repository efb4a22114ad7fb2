#include "service/api/download/piece_handoff.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::api {

namespace asio = boost::asio;

void PieceHandoff::deliver(PieceRead read) {
  std::unique_lock lock(mutex_);
  read_.emplace(std::move(read));
  wake_locked(lock);
}

void PieceHandoff::stop(DownloadEnd reason) {
  std::unique_lock lock(mutex_);
  if (!stop_) stop_ = reason;
  wake_locked(lock);
}

std::optional<DownloadEnd> PieceHandoff::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::optional<PieceHandoff::Outcome> PieceHandoff::take_locked() {
  if (stop_) return Outcome{*stop_};
  if (!read_) return std::nullopt;
  Outcome read{std::move(*read_)};
  read_.reset();
  return read;
}

// The waiter resumes on its own executor, never inside deliver or stop.
void PieceHandoff::wake_locked(std::unique_lock<std::mutex>& lock) {
  if (!waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  asio::post(waiter.executor, std::move(waiter.handler));
}

void PieceHandoff::cancel_wait() {
  std::unique_lock lock(mutex_);
  wake_locked(lock);
}

asio::awaitable<PieceHandoff::Outcome> PieceHandoff::next() {
  {
    std::lock_guard lock(mutex_);
    if (auto ready = take_locked()) co_return std::move(*ready);
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = weak_from_this()](asio::cancellation_type) {
            if (auto self = weak.lock()) self->cancel_wait();
          });
        }
        auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        std::unique_lock lock(mutex_);
        waiter_.emplace(Waiter{std::move(handler), asio::any_io_executor(std::move(executor))});
        // Something may have arrived between the first look and now.
        if (stop_ || read_) wake_locked(lock);
      },
      asio::use_awaitable);
  std::lock_guard lock(mutex_);
  auto outcome = take_locked();
  if (!outcome) co_return Outcome{DownloadEnd::cancelled};
  co_return std::move(*outcome);
}

}  // namespace mirn::api
