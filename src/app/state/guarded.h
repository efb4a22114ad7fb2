#pragma once

// Values reachable only through their lock. An asynchronous lock may be
// held across waits; a blocking lock only for a short copy in or out.

#include "async/async_mutex.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace mirn::app {

template <class T>
class AsyncGuarded {
 public:
  template <class... Args>
  explicit AsyncGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  class Access {
   public:
    Access(async::AsyncMutexGuard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    T* operator->() const noexcept { return value_; }
    T& operator*() const noexcept { return *value_; }

   private:
    async::AsyncMutexGuard guard_;
    T* value_;
  };

  // Waits in arrival order.
  boost::asio::awaitable<Access> lock() {
    auto guard = co_await mutex_.lock();
    co_return Access(std::move(guard), value_);
  }

  // Only when the lock is free and nobody waits.
  std::optional<Access> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), value_);
  }

 private:
  async::AsyncMutex mutex_;
  T value_;
};

// A short blocking lock. A holder that leaves by an exception poisons it:
// afterwards `lock` gives nothing and each user decides how to go on
// without the value.
template <class T>
class BlockingGuarded {
 public:
  template <class... Args>
  explicit BlockingGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  BlockingGuarded(const BlockingGuarded&) = delete;
  BlockingGuarded& operator=(const BlockingGuarded&) = delete;

  class Access {
   public:
    explicit Access(BlockingGuarded& owner)
        : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    Access(Access&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T* operator->() const noexcept { return &owner_->value_; }
    T& operator*() const noexcept { return owner_->value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    BlockingGuarded* owner_;
    int exceptions_;
  };

  // None when the lock is poisoned.
  std::optional<Access> lock() {
    std::optional<Access> access;
    access.emplace(*this);
    if (poisoned_) access.reset();
    return access;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_;
};

}  // namespace mirn::app
