/*
 * A coroutine lock on top of Waitable's queue. lock() first tries to take it at once and otherwise
 * suspends in the queue; the guard's release wakes the front waiter. Guards share the State, so it
 * outlives the AsyncMutex while a guard remains.
 */
#include "async/async_mutex.h"

#include <boost/system/system_error.hpp>

#include "async/detail/waitable.h"

namespace mirn::async {

class AsyncMutex::State : public detail::Waitable {
 public:
  detail::Admission admit_locked() {
    if (locked_ || !waiters_.empty()) return std::nullopt;
    locked_ = true;
    return detail::error_code{};
  }

  bool try_lock() {
    std::lock_guard lock(mutex_);
    return admit_locked().has_value();
  }

  std::function<detail::Admission()> admission() {
    return [this] { return admit_locked(); };
  }

  void unlock() {
    // Declared before the lock_guard, so its destructor posts the wakeup after mutex_ is released.
    detail::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the front waiter and stays taken.
    wake_front_locked(wakeups, {});
  }

 private:
  bool locked_ = false;
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}
AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<AsyncMutexGuard> AsyncMutex::lock() {
  if (state_->try_lock()) co_return AsyncMutexGuard(state_);
  const auto admit = state_->admission();
  // suspend() runs admit again under mutex_, so an unlock() that slips in after the failed
  // try_lock() is noticed instead of leaving this task queued on a free lock.
  auto ec = co_await state_->suspend(0, admit);
  if (ec) throw boost::system::system_error(ec, "AsyncMutex::lock");
  co_return AsyncMutexGuard(state_);
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  if (!state_->try_lock()) return std::nullopt;
  return AsyncMutexGuard(state_);
}

AsyncMutexGuard::AsyncMutexGuard(std::shared_ptr<AsyncMutex::State> state) : state_(std::move(state)) {}

AsyncMutexGuard& AsyncMutexGuard::operator=(AsyncMutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutexGuard::~AsyncMutexGuard() { unlock(); }

// Dropping state_ makes a second call, or the destructor after it, do nothing.
void AsyncMutexGuard::unlock() {
  if (!state_) return;
  state_->unlock();
  state_.reset();
}

}  // namespace mirn::async
