#include "async/detail/waitable.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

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

namespace mirn::async::detail {

// A handler queued in a primitive is invisible to its io_context, so the
// context's destruction would neither run nor destroy it: the coroutine
// behind it would leak (it often owns the primitive that queues it) or be
// resumed later on the dead context. Every context therefore keeps a record
// of the waiters queued for it; its shutdown cancels them, and the context
// then destroys the cancelled handlers unrun, as it does its own pending
// operations. The record is a list threaded through the waiters themselves.
class QueuedWaiters : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit QueuedWaiters(asio::execution_context& context) : service(context) {}

  // Called under the lock of the waiter's primitive, whose queue keeps the
  // waiter alive while it is linked. Once the context's shutdown has begun
  // nothing more is recorded: the context only destroys what it holds.
  static void link(Waiter& waiter) {
    auto& record = asio::use_service<QueuedWaiters>(asio::query(waiter.executor, asio::execution::context));
    std::lock_guard lock(record.mutex_);
    if (record.shut_down_) return;
    waiter.record = &record;
    waiter.record_previous = nullptr;
    waiter.record_next = record.first_;
    if (record.first_) record.first_->record_previous = &waiter;
    record.first_ = &waiter;
  }
  // Called under the primitive's lock, or by its destructor.
  static void unlink(Waiter& waiter) {
    QueuedWaiters* record = waiter.record;
    if (!record) return;
    std::lock_guard lock(record->mutex_);
    record->unlink_locked(waiter);
  }

 private:
  void unlink_locked(Waiter& waiter) {
    if (waiter.record != this) return;  // the shutdown took it out already
    if (waiter.record_previous) {
      waiter.record_previous->record_next = waiter.record_next;
    } else {
      first_ = waiter.record_next;
    }
    if (waiter.record_next) waiter.record_next->record_previous = waiter.record_previous;
    waiter.record = nullptr;
    waiter.record_previous = nullptr;
    waiter.record_next = nullptr;
  }

  void shutdown() override {
    // Cancelling takes each primitive's lock, which ranks before this one:
    // the waiters are taken out first and cancelled after.
    std::vector<std::pair<std::weak_ptr<Waitable>, std::shared_ptr<Waiter>>> queued;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      while (first_) {
        Waiter& waiter = *first_;
        queued.emplace_back(waiter.owner, waiter.shared_from_this());
        unlink_locked(waiter);
      }
    }
    for (auto& [owner, waiter] : queued) {
      if (auto live = owner.lock()) live->cancel(waiter);
    }
  }

  std::mutex mutex_;
  Waiter* first_ = nullptr;
  bool shut_down_ = false;
};

asio::execution_context::id QueuedWaiters::id;

Wakeups::~Wakeups() {
  for (auto& entry : entries_) {
    asio::post(entry.executor,
               [handler = std::move(entry.handler), ec = entry.ec]() mutable { std::move(handler)(ec); });
  }
}

void Wakeups::add(Waiter& waiter, error_code ec) {
  if (waiter.queued) QueuedWaiters::unlink(waiter);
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
    if (waiter->queued) QueuedWaiters::unlink(*waiter);
  }
}

asio::awaitable<error_code> Waitable::suspend(int kind, const std::function<Admission()>& admit) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(error_code)>(
      [this, kind, &admit](auto handler) {
        auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(handler);
        start_wait(WakeHandler(std::move(handler)), asio::any_io_executor(std::move(executor)), slot, kind, admit);
      },
      token);
  co_return ec;
}

void Waitable::start_wait(WakeHandler handler, asio::any_io_executor executor, asio::cancellation_slot slot, int kind,
                          const std::function<Admission()>& admit) {
  Wakeups wakeups;
  std::lock_guard lock(mutex_);
  auto waiter = std::make_shared<Waiter>(kind, std::move(handler), std::move(executor));
  if (auto ready = admit()) {
    wakeups.add(*waiter, *ready);
    return;
  }
  waiter->queued = true;
  waiter->owner = weak_from_this();
  waiters_.push_back(waiter);
  QueuedWaiters::link(*waiter);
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
