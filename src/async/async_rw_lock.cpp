/*
 * A shared or exclusive lock for coroutines, built on Waitable's FIFO queue. A request is admitted
 * at once if it fits and nobody waits; otherwise it suspends with its kind stored in the queue.
 * Releases and cancellations both rescan the queue from the front. The counters are changed on
 * behalf of a waiter before it wakes, so the Guard it then builds only records what to give back.
 */
#include "async/async_rw_lock.h"

#include <boost/system/system_error.hpp>

#include "async/detail/waitable.h"

namespace mirn::async {

namespace {
constexpr int kReader = 0;
constexpr int kWriter = 1;
}  // namespace

class AsyncRwLock::State : public detail::Waitable {
 public:
  // Needs mutex_ held; nullopt means the caller must queue. With one reader inside and a writer
  // waiting, a new reader would fit by can_take(), but the non-empty queue sends it behind the
  // writer.
  detail::Admission admit_locked(int kind) {
    if (!waiters_.empty() || !can_take(kind)) return std::nullopt;
    take(kind);
    return detail::error_code{};
  }

  bool try_take(int kind) {
    std::lock_guard lock(mutex_);
    return admit_locked(kind).has_value();
  }

  std::function<detail::Admission()> admission(int kind) {
    return [this, kind] { return admit_locked(kind); };
  }

  void release(Access access) {
    detail::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    if (access == Access::exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    // With two readers inside and a writer in front, the first release leaves readers_ at 1 and
    // wakes nobody; the second brings it to 0 and admits the writer.
    admit_queued_locked(wakeups);
  }

 protected:
  // A cancelled writer may have been all that held back the readers behind it; without this rescan
  // they would sleep until the next release.
  void after_cancel_locked(detail::Wakeups& wakeups) override { admit_queued_locked(wakeups); }

 private:
  bool can_take(int kind) const {
    if (writer_) return false;
    return kind == kReader || readers_ == 0;
  }

  void take(int kind) {
    if (kind == kWriter) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }

  // Admits waiters from the front while they fit: a run of readers, or one
  // writer once every holder is gone.
  void admit_queued_locked(detail::Wakeups& wakeups) {
    while (!waiters_.empty()) {
      const int kind = waiters_.front()->kind;
      if (!can_take(kind)) return;
      // Taken before the wakeup, so the next pass sees the new state: from a free lock, the queue
      // reader, reader, writer, reader admits two and stops at the writer.
      take(kind);
      wake_front_locked(wakeups, {});
    }
  }

  // Both fields are guarded by mutex_; while writer_ is true, readers_ is 0.
  std::size_t readers_ = 0;
  bool writer_ = false;
};

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}
AsyncRwLock::~AsyncRwLock() = default;

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::read() {
  if (state_->try_take(kReader)) co_return Guard(state_, Access::shared);
  const auto admit = state_->admission(kReader);
  // Admission is tried again under the lock, which covers a release between the failed try_take()
  // and queueing.
  auto ec = co_await state_->suspend(kReader, admit);
  if (ec) throw boost::system::system_error(ec, "AsyncRwLock::read");
  co_return Guard(state_, Access::shared);
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::write() {
  if (state_->try_take(kWriter)) co_return Guard(state_, Access::exclusive);
  const auto admit = state_->admission(kWriter);
  auto ec = co_await state_->suspend(kWriter, admit);
  if (ec) throw boost::system::system_error(ec, "AsyncRwLock::write");
  co_return Guard(state_, Access::exclusive);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_read() {
  if (!state_->try_take(kReader)) return std::nullopt;
  return Guard(state_, Access::shared);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_write() {
  if (!state_->try_take(kWriter)) return std::nullopt;
  return Guard(state_, Access::exclusive);
}

AsyncRwLock::Guard::Guard(std::shared_ptr<State> state, Access access) : state_(std::move(state)), access_(access) {}

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Must come before access_ is overwritten, since the old lock has to be released with its own
    // kind.
    unlock();
    state_ = std::move(other.state_);
    access_ = other.access_;
  }
  return *this;
}

AsyncRwLock::Guard::~Guard() { unlock(); }

void AsyncRwLock::Guard::unlock() {
  if (!state_) return;
  state_->release(access_);
  state_.reset();
}

}  // namespace mirn::async
