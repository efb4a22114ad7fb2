#pragma once

// A one-shot channel: one value, sent once, received once. The receiver
// learns when the sender is dropped without sending; the sender can see that
// the receiver is gone.

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/channel_closed.h"
#include "async/detail/waitable.h"

namespace mirn::async {

namespace detail {

template <class T>
class OneshotState : public Waitable {
 public:
  // Keeps the value when the receiver is gone, so the caller can decide.
  bool send(T& value) {
    Wakeups wakeups;
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || sent_) return false;
    value_.emplace(std::move(value));
    sent_ = true;
    wake_all_locked(wakeups, {});
    return true;
  }

  void drop_sender() {
    Wakeups wakeups;
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    wake_all_locked(wakeups, {});
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }

  bool receiver_gone() {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  Admission admit_locked() {
    if (value_ || sender_gone_) return error_code{};
    return std::nullopt;
  }

  std::function<Admission()> admission() {
    return [this] { return admit_locked(); };
  }

  // Nothing yet: std::nullopt. Sender gone without a value: ChannelClosed.
  std::optional<std::expected<T, ChannelClosed>> take() {
    std::lock_guard lock(mutex_);
    if (value_) {
      std::expected<T, ChannelClosed> out(std::move(*value_));
      value_.reset();
      return out;
    }
    if (sender_gone_ || sent_) return std::unexpected(ChannelClosed{});
    return std::nullopt;
  }

 private:
  std::optional<T> value_;
  bool sent_ = false;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  // The channel this sender held closes, as if the sender were dropped.
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      if (state_) state_->drop_sender();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() {
    if (state_) state_->drop_sender();
  }

  // Delivers the value; false when it was already sent or nobody listens.
  bool send(T value) {
    if (!state_) return false;
    const bool delivered = state_->send(value);
    state_->drop_sender();
    state_.reset();
    return delivered;
  }

  bool is_closed() const { return !state_ || state_->receiver_gone(); }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  // The sender of the channel this receiver held sees it gone.
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      if (state_) state_->drop_receiver();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() {
    if (state_) state_->drop_receiver();
  }

  // The value, or ChannelClosed when the sender went away without one.
  // Throws boost::system::system_error (operation_aborted) on cancellation.
  [[nodiscard]] boost::asio::awaitable<std::expected<T, ChannelClosed>> receive() {
    if (auto ready = state_->take()) co_return std::move(*ready);
    const auto admit = state_->admission();
    auto ec = co_await state_->suspend(0, admit);
    if (ec) throw boost::system::system_error(ec, "OneshotReceiver::receive");
    auto ready = state_->take();
    co_return std::move(*ready);
  }

  // Nothing while the value is still on its way.
  std::optional<std::expected<T, ChannelClosed>> try_receive() { return state_->take(); }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace mirn::async
