#include "async/detail/waitable.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace mirn::async::detail {

Wakeups::~Wakeups() {
  for (auto& entry : entries_) {
    asio::post(entry.executor, [handler = std::move(entry.handler), ec = entry.ec]() mutable {
      std::move(handler)(ec);
    });
  }
}

void Wakeups::add(Waiter& waiter, error_code ec) {
  waiter.queued = false;
  entries_.push_back(Entry{std::move(waiter.handler), std::move(waiter.executor), ec});
}

struct Waitable::CancelWait {
  std::weak_ptr<Waitable> owner;
  std::shared_ptr<Waiter> waiter;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto live = owner.lock()) live->cancel(waiter);
  }
};

Waitable::~Waitable() = default;

asio::awaitable<error_code> Waitable::suspend(int kind, const std::function<Admission()>& admit) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(error_code)>(
      [this, kind, &admit](auto handler) {
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        start_wait(WakeHandler(std::move(handler)), asio::any_io_executor(std::move(executor)),
                   slot, kind, admit);
      },
      token);
  co_return ec;
}

void Waitable::start_wait(WakeHandler handler, asio::any_io_executor executor,
                          asio::cancellation_slot slot, int kind,
                          const std::function<Admission()>& admit) {
  Wakeups wakeups;
  std::lock_guard lock(mutex_);
  auto waiter = std::make_shared<Waiter>(Waiter{kind, std::move(handler), std::move(executor), false});
  if (auto ready = admit()) {
    wakeups.add(*waiter, *ready);
    return;
  }
  waiter->queued = true;
  waiters_.push_back(waiter);
  if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{weak_from_this(), waiter});
}

void Waitable::cancel(const std::shared_ptr<Waiter>& waiter) {
  Wakeups wakeups;
  std::lock_guard lock(mutex_);
  if (!waiter->queued) return;
  waiters_.remove(waiter);
  wakeups.add(*waiter, asio::error::operation_aborted);
  after_cancel_locked(wakeups);
}

void Waitable::wake_front_locked(Wakeups& wakeups, error_code ec) {
  auto waiter = std::move(waiters_.front());
  waiters_.pop_front();
  wakeups.add(*waiter, ec);
}

void Waitable::wake_all_locked(Wakeups& wakeups, error_code ec) {
  while (!waiters_.empty()) wake_front_locked(wakeups, ec);
}

}  // namespace mirn::async::detail
