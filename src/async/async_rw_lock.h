#pragma once

// An asynchronous reader-writer lock with FIFO fairness: readers share the
// lock, a writer holds it alone, and a waiting writer blocks readers that
// arrive after it, so writers never starve.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace mirn::async {

class AsyncRwLock {
 public:
  class State;
  enum class Access { shared, exclusive };

  // A held shared or exclusive lock; releases on destruction.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void unlock();

   private:
    friend class AsyncRwLock;
    Guard(std::shared_ptr<State> state, Access access);
    std::shared_ptr<State> state_;
    Access access_;
  };

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock();

  // Both throw boost::system::system_error (operation_aborted) when the
  // awaiting task is cancelled before it got the lock.
  boost::asio::awaitable<Guard> read();
  boost::asio::awaitable<Guard> write();

  std::optional<Guard> try_read();
  std::optional<Guard> try_write();

 private:
  std::shared_ptr<State> state_;
};

using AsyncReadGuard = AsyncRwLock::Guard;
using AsyncWriteGuard = AsyncRwLock::Guard;

}  // namespace mirn::async
