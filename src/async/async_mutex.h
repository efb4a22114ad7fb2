#pragma once

// A fair asynchronous mutex: waiters get the lock strictly in arrival order.
// Safe to use from coroutines on any thread of a multi-threaded io_context.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace mirn::async {

class AsyncMutexGuard;

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Waits for the lock. Throws boost::system::system_error (operation_aborted)
  // when the awaiting task is cancelled before it got the lock.
  boost::asio::awaitable<AsyncMutexGuard> lock();

  // Takes the lock only when it is free and nobody waits for it.
  std::optional<AsyncMutexGuard> try_lock();

  class State;

 private:
  std::shared_ptr<State> state_;
};

// Holds the lock; releasing hands it to the longest waiter.
class AsyncMutexGuard {
 public:
  AsyncMutexGuard(AsyncMutexGuard&&) noexcept = default;
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept;
  ~AsyncMutexGuard();

  void unlock();

 private:
  friend class AsyncMutex;
  explicit AsyncMutexGuard(std::shared_ptr<AsyncMutex::State> state);
  std::shared_ptr<AsyncMutex::State> state_;
};

}  // namespace mirn::async
