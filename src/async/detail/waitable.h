#pragma once

// Shared machinery of the waiting primitives: a FIFO of suspended coroutines
// guarded by one short std::mutex. The mutex is never held across a
// suspension; woken coroutines are resumed by posting to their own executor,
// after the mutex is released.
//
// g++ 12 miscompiles some co_await expressions that sit inside a larger
// expression (a condition, `!`, `?:`, a macro argument) or that keep a
// non-trivial temporary alive across the suspension. Here, and in code that
// uses these primitives, bind every awaited result and every argument object
// to a named local first.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace mirn::async::detail {

namespace asio = boost::asio;
using boost::system::error_code;

using WakeHandler = asio::any_completion_handler<void(error_code)>;

class Waitable;
class QueuedWaiters;

struct Waiter : std::enable_shared_from_this<Waiter> {
  // The handler is moved in here: assigned, Asio 1.81 would wrap it in
  // another any_completion_handler.
  Waiter(int kind, WakeHandler handler, asio::any_io_executor executor)
      : kind(kind), handler(std::move(handler)), executor(std::move(executor)) {}

  int kind = 0;
  WakeHandler handler;
  asio::any_io_executor executor;  // tracks work, so the context waits for us
  bool queued = false;
  // While queued, the waiter is also linked into the record its context
  // keeps of queued waiters (waitable.cpp), so that the context's shutdown
  // can cancel it; linking costs no allocation. The links are guarded by
  // the record's lock; `record` is also read under the primitive's lock.
  std::weak_ptr<Waitable> owner;
  std::atomic<QueuedWaiters*> record{nullptr};
  Waiter* record_previous = nullptr;
  Waiter* record_next = nullptr;
};

// Collects wake-ups under the lock and posts them when it goes out of scope.
// Declare it before the lock guard so that it outlives the guard.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();

  void add(Waiter& waiter, error_code ec);

 private:
  struct Entry {
    WakeHandler handler;
    asio::any_io_executor executor;
    error_code ec;
  };
  std::vector<Entry> entries_;
};

// What an admission check answers under the lock: nothing (wait in the queue)
// or the code to complete with at once.
using Admission = std::optional<error_code>;

class Waitable : public std::enable_shared_from_this<Waitable> {
 public:
  virtual ~Waitable();

  // Runs `admit` under the lock; when it answers nothing, queues the caller
  // until a derived class wakes it. A cancellation of the awaiting operation
  // removes a still-queued waiter and completes it with operation_aborted.
  asio::awaitable<error_code> suspend(int kind, const std::function<Admission()>& admit);

 protected:
  Waitable() = default;

  // Called under the lock after a cancelled waiter left the queue, so that a
  // derived class can admit waiters that were behind it.
  virtual void after_cancel_locked(Wakeups&) {}

  // Wakes and unqueues the front waiter.
  void wake_front_locked(Wakeups& wakeups, error_code ec);
  void wake_all_locked(Wakeups& wakeups, error_code ec);

  std::mutex mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_;

 private:
  struct CancelWait;
  friend class QueuedWaiters;
  void start_wait(WakeHandler handler, asio::any_io_executor executor, asio::cancellation_slot slot, int kind,
                  const std::function<Admission()>& admit);
  void cancel(const std::shared_ptr<Waiter>& waiter);
};

}  // namespace mirn::async::detail
