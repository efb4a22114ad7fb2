#pragma once

// Locks with a rank, and values reachable only through their lock. An
// asynchronous lock may be held across waits; a blocking lock only for a
// short copy in or out, never across a wait. See lock_rank.h for what the
// ranks check.

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.h"
#include "async/lock_rank.h"
#include "common/fatal.h"

namespace mirn::async {

// Holds an asynchronous lock of a known rank; releasing hands the lock to
// the longest waiter.
class RankedGuard {
 public:
  RankedGuard(AsyncMutexGuard guard, LockRank rank) : guard_(std::move(guard)), rank_(rank) {}

  const LockRank& rank() const noexcept { return rank_; }
  void unlock() { guard_.unlock(); }

 private:
  AsyncMutexGuard guard_;
  LockRank rank_;
};

// A fair asynchronous lock that guards no data of its own, only steps.
class RankedMutex {
 public:
  explicit RankedMutex(LockRank rank) : rank_(rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  const LockRank& rank() const noexcept { return rank_; }

  // Waits in arrival order. Throws like AsyncMutex::lock when cancelled.
  boost::asio::awaitable<RankedGuard> lock() {
    check_no_blocking_lock_held(rank_);
    auto guard = co_await mutex_.lock();
    co_return RankedGuard(std::move(guard), rank_);
  }

  // The same while the caller holds `held`, whose ranks must be lower.
  template <class... Held>
  boost::asio::awaitable<RankedGuard> lock_after(const Held&... held) {
    (check_lock_order(held.rank(), rank_), ...);
    return lock();
  }

  // Only when the lock is free and nobody waits.
  std::optional<RankedGuard> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return RankedGuard(std::move(*guard), rank_);
  }

 private:
  LockRank rank_;
  AsyncMutex mutex_;
};

template <class T>
class AsyncGuarded {
 public:
  template <class... Args>
  explicit AsyncGuarded(LockRank rank, Args&&... args) : mutex_(rank), value_(std::forward<Args>(args)...) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  class Access {
   public:
    Access(RankedGuard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    T* operator->() const noexcept { return value_; }
    T& operator*() const noexcept { return *value_; }
    const LockRank& rank() const noexcept { return guard_.rank(); }

    // Ends the access before its scope does; the value is out of reach
    // from here on.
    void unlock() {
      value_ = nullptr;
      guard_.unlock();
    }

   private:
    RankedGuard guard_;
    T* value_;
  };

  const LockRank& rank() const noexcept { return mutex_.rank(); }

  // Waits in arrival order.
  boost::asio::awaitable<Access> lock() {
    auto guard = co_await mutex_.lock();
    co_return Access(std::move(guard), value_);
  }

  // The same while the caller holds `held`, whose ranks must be lower.
  template <class... Held>
  boost::asio::awaitable<Access> lock_after(const Held&... held) {
    (check_lock_order(held.rank(), rank()), ...);
    return lock();
  }

  // Only when the lock is free and nobody waits.
  std::optional<Access> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), value_);
  }

 private:
  RankedMutex mutex_;
  T value_;
};

// A short blocking lock. A holder that leaves by an exception poisons it:
// afterwards `lock` gives nothing and each user decides how to go on
// without the value.
template <class T>
class BlockingGuarded {
 public:
  template <class... Args>
  explicit BlockingGuarded(LockRank rank, Args&&... args) : rank_(rank), value_(std::forward<Args>(args)...) {}
  BlockingGuarded(const BlockingGuarded&) = delete;
  BlockingGuarded& operator=(const BlockingGuarded&) = delete;

  class Access {
   public:
    explicit Access(BlockingGuarded& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {
      // Checked before the wait, so that a wrong order ends the program
      // with a message rather than in a deadlock.
      note_blocking_lock_taken(owner.rank_);
      try {
        lock_ = std::unique_lock<std::mutex>(owner.mutex_);
      } catch (...) {
        note_blocking_lock_released(owner.rank_);
        throw;
      }
    }
    Access(Access&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      note_blocking_lock_released(owner_->rank_);
    }
    T* operator->() const noexcept { return &owner_->value_; }
    T& operator*() const noexcept { return owner_->value_; }
    const LockRank& rank() const noexcept { return owner_->rank_; }

   private:
    std::unique_lock<std::mutex> lock_;
    BlockingGuarded* owner_;
    int exceptions_;
  };

  const LockRank& rank() const noexcept { return rank_; }

  // None when the lock is poisoned.
  std::optional<Access> lock() {
    std::optional<Access> access;
    access.emplace(*this);
    if (poisoned_) access.reset();
    return access;
  }

  // For values whose holders cannot throw: a poisoned or broken lock leaves
  // no safe way on, so it ends the program with `fault`.
  Access lock_or_fatal(std::string_view fault) noexcept {
    try {
      auto access = lock();
      if (!access) fatal(fault);
      return std::move(*access);
    } catch (...) {
      fatal(fault);
    }
  }

 private:
  const LockRank rank_;
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_;
};

}  // namespace mirn::async
