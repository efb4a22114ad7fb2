#include "async/detail/waitable.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <map>

namespace mirn::async::detail {
namespace {

// A handler queued in a primitive is invisible to its io_context, so the
// context's destruction would neither run nor destroy it: the coroutine
// behind it would leak (it often owns the primitive that queues it) or be
// resumed later on the dead context. Every context therefore keeps a record
// of the waiters queued for it; its shutdown cancels them, and the context
// then destroys the cancelled handlers unrun, as it does its own pending
// operations.
class QueuedWaiters : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit QueuedWaiters(asio::execution_context& context) : service(context) {}

  static QueuedWaiters& of(const asio::any_io_executor& executor) {
    return asio::use_service<QueuedWaiters>(asio::query(executor, asio::execution::context));
  }

  // Both are called under the lock of the waiter's primitive.
  void add(const Waiter* waiter, std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    cancels_[waiter] = std::move(cancel);
  }
  void remove(const Waiter* waiter) {
    std::lock_guard lock(mutex_);
    cancels_.erase(waiter);
  }

 private:
  void shutdown() override {
    std::map<const Waiter*, std::function<void()>> queued;
    {
      std::lock_guard lock(mutex_);
      queued.swap(cancels_);
    }
    for (auto& entry : queued) entry.second();
  }

  std::mutex mutex_;
  std::map<const Waiter*, std::function<void()>> cancels_;
};

asio::execution_context::id QueuedWaiters::id;

}  // namespace

Wakeups::~Wakeups() {
  for (auto& entry : entries_) {
    asio::post(entry.executor, [handler = std::move(entry.handler), ec = entry.ec]() mutable {
      std::move(handler)(ec);
    });
  }
}

void Wakeups::add(Waiter& waiter, error_code ec) {
  if (waiter.queued) QueuedWaiters::of(waiter.executor).remove(&waiter);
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

Waitable::~Waitable() {
  // Handlers still queued go with the queue; their contexts forget them.
  for (auto& waiter : waiters_) {
    if (waiter->queued) QueuedWaiters::of(waiter->executor).remove(waiter.get());
  }
}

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
  QueuedWaiters::of(waiter->executor).add(waiter.get(), [cancel = CancelWait{weak_from_this(), waiter}] {
    cancel(asio::cancellation_type::all);
  });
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
