#pragma once

// A watch channel: one sender publishes the latest value, any number of
// receivers read it and wait for the next change. Only the newest value is
// kept; a receiver that was away sees one change, not every step.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "async/channel_closed.h"
#include "async/detail/waitable.h"

namespace mirn::async {

namespace detail {

template <class T>
class WatchState : public Waitable {
 public:
  explicit WatchState(T initial) : value_(std::move(initial)) {}

  template <class Modify>
  void modify(Modify&& modify) {
    Wakeups wakeups;
    std::lock_guard lock(mutex_);
    std::forward<Modify>(modify)(value_);
    ++version_;
    wake_all_locked(wakeups, {});
  }

  void close() {
    Wakeups wakeups;
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_all_locked(wakeups, {});
  }

  std::pair<T, std::uint64_t> read() {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  std::uint64_t version() {
    std::lock_guard lock(mutex_);
    return version_;
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Ready when a version newer than `seen` exists or the sender is gone.
  std::function<Admission()> admission(std::uint64_t seen) {
    return [this, seen]() -> Admission {
      if (version_ != seen || closed_) return error_code{};
      return std::nullopt;
    };
  }

 private:
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // Copies are independent receivers that start from the same seen value.
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  // The current value; does not mark it seen.
  T borrow() const { return state_->read().first; }

  // The current value, marked seen.
  T borrow_and_update() {
    auto [value, version] = state_->read();
    seen_ = version;
    return value;
  }

  bool has_changed() const { return state_->version() != seen_; }

  // Waits until a value newer than the last seen one exists and marks it
  // seen. ChannelClosed when the sender is gone and nothing new is left.
  // Throws boost::system::system_error (operation_aborted) on cancellation.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, ChannelClosed>> changed() {
    const auto admit = state_->admission(seen_);
    auto ec = co_await state_->suspend(0, admit);
    if (ec) throw boost::system::system_error(ec, "WatchReceiver::changed");
    const auto version = state_->version();
    if (version == seen_) co_return std::unexpected(ChannelClosed{});
    seen_ = version;
    co_return std::expected<void, ChannelClosed>{};
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      if (state_) state_->close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() {
    if (state_) state_->close();
  }

  // Publishes a value; receivers see it even when it equals the last one.
  void send(T value) {
    state_->modify([&](T& current) { current = std::move(value); });
  }

  T borrow() const { return state_->read().first; }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_, state_->version()); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace mirn::async
