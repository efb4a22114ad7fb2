#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/semaphore.h"
#include "common/clock.h"
#include "service/connection/connection_deadlines.h"
#include "service/exchange/connection_security.h"

namespace mirn::platform {
class OpenFile;
}

namespace mirn::service {

namespace detail {

// The operation of a TimedOperation that waits until the socket can take
// more bytes, instead of reading or writing buffers.
struct WritableWait {};

// One direction of a connection: the timer that wakes its pending operation
// at the next deadline, and the signal that cancels only that operation.
// At most one timer wait is outstanding; operations that start while it is
// keep it when it is due no later than their own deadline, so that a stream
// of reads or writes costs no timer work of its own.
struct DirectionState {
  explicit DirectionState(const boost::asio::any_io_executor& executor) : timer(executor) {}

  boost::asio::steady_timer timer;
  boost::asio::cancellation_signal cancel;
  std::uint64_t wait_generation = 0;  // tells the outstanding wait from replaced ones
  bool waiting = false;
  MonotonicTime wait_due{};  // on the connection's clock
  bool pending = false;
  bool fired = false;
  boost::system::error_code deadline_error;
};

// Shared so that timer completions that arrive after the connection ended
// find nothing to touch.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  ConnectionCore(boost::asio::ip::tcp::socket socket, async::Permit connection_permit, async::Permit address_permit,
                 std::shared_ptr<ConnectionSecurity> security, const Clock& clock,
                 ConnectionDeadlines::Duration idle_timeout, ConnectionDeadlines::Duration lifetime);

  // The lifetime check; on success the direction's deadline watch starts.
  boost::system::error_code begin(StreamDirection direction);

  // Ends the watch and turns a cancellation by a deadline into its error.
  boost::system::error_code finish(StreamDirection direction, boost::system::error_code result,
                                   std::size_t transferred);

  boost::system::error_code lifetime_check() const;
  void recheck_pending();
  void record_traffic() noexcept { deadlines_.record_traffic(); }

  void start_header_limit(MonotonicTime since);
  void end_header_limit() noexcept;
  ConnectionDeadlines& deadlines() noexcept { return deadlines_; }
  MonotonicTime wrapped_at() const noexcept { return deadlines_.wrapped_at(); }
  MonotonicTime now() const noexcept { return deadlines_.now(); }

  DirectionState& state(StreamDirection direction) noexcept {
    return direction == StreamDirection::read ? read_ : write_;
  }

  boost::asio::ip::tcp::socket socket;

 private:
  bool authenticated() const noexcept;
  void watch(StreamDirection direction);
  void start_wait(StreamDirection direction, MonotonicTime due);
  void on_timer(StreamDirection direction, std::uint64_t generation);
  void evaluate(StreamDirection direction);
  void fire(StreamDirection direction, ConnectionError error);

  async::Permit connection_permit_;
  async::Permit address_permit_;
  std::shared_ptr<ConnectionSecurity> security_;
  ConnectionDeadlines deadlines_;
  DirectionState read_;
  DirectionState write_;
};

// The socket operation's handler: the composed operation, cancelled only
// through its direction's signal. It counts as a continuation of the
// coroutine that awaits it, so that a read or write that completes at once
// is run by the same thread instead of waking another one.
template <typename Inner>
class DirectionHandler {
 public:
  using executor_type = boost::asio::associated_executor_t<Inner>;
  using allocator_type = boost::asio::associated_allocator_t<Inner>;
  using cancellation_slot_type = boost::asio::cancellation_slot;

  DirectionHandler(Inner inner, boost::asio::cancellation_slot slot) : inner_(std::move(inner)), slot_(slot) {}

  executor_type get_executor() const noexcept { return boost::asio::get_associated_executor(inner_); }
  allocator_type get_allocator() const noexcept { return boost::asio::get_associated_allocator(inner_); }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(boost::system::error_code result, std::size_t transferred) { std::move(inner_)(result, transferred); }
  // A wait transfers nothing.
  void operator()(boost::system::error_code result) { std::move(inner_)(result, std::size_t{0}); }

  friend bool asio_handler_is_continuation(DirectionHandler*) { return true; }

 private:
  Inner inner_;
  boost::asio::cancellation_slot slot_;
};

template <StreamDirection Direction, typename Buffers>
class TimedOperation {
 public:
  TimedOperation(ConnectionCore& core, const Buffers& buffers) : core_(&core), buffers_(buffers) {}

  template <typename Self>
  void operator()(Self& self) {
    if (auto refused = core_->begin(Direction)) {
      // Complete through the executor, never inside the initiating call.
      refused_ = true;
      auto executor = core_->socket.get_executor();
      boost::asio::post(executor, boost::asio::append(std::move(self), refused, std::size_t{0}));
      return;
    }
    auto* core = core_;
    auto buffers = buffers_;
    auto& direction = core->state(Direction);
    outer_slot_ = self.get_cancellation_state().slot();
    if (outer_slot_.is_connected()) {
      outer_slot_.assign([signal = &direction.cancel](boost::asio::cancellation_type type) { signal->emit(type); });
    }
    auto handler = DirectionHandler<Self>{std::move(self), direction.cancel.slot()};
    // `self` now lives in `handler`; only locals are used from here on.
    if constexpr (std::is_same_v<Buffers, WritableWait>) {
      core->socket.async_wait(boost::asio::ip::tcp::socket::wait_write, std::move(handler));
    } else if constexpr (Direction == StreamDirection::read) {
      core->socket.async_read_some(buffers, std::move(handler));
    } else {
      core->socket.async_write_some(buffers, std::move(handler));
    }
  }

  template <typename Self>
  void operator()(Self& self, boost::system::error_code result, std::size_t transferred) {
    if (refused_) {
      self.complete(result, 0);
      return;
    }
    if (outer_slot_.is_connected()) outer_slot_.clear();
    auto error = core_->finish(Direction, result, transferred);
    self.complete(error, transferred);
  }

 private:
  ConnectionCore* core_;
  Buffers buffers_;
  boost::asio::cancellation_slot outer_slot_;
  bool refused_ = false;
};

}  // namespace detail

// An accepted TCP stream with the connection's deadlines and permits. Every
// read and write first runs the lifetime check (absolute lifetime, and the
// not-logged-in limit); a pending operation fails when its own direction
// has been idle for the idle time, or when a lifetime passes meanwhile.
// Traffic in either direction keeps both directions alive. While a header
// limit runs, reads also fail once it has passed. The permits go back when
// the connection is dropped. All operations run on the socket's executor,
// which must be a strand when the runtime has several threads.
class LimitedConnection {
 public:
  using executor_type = boost::asio::any_io_executor;

  // Where a request header's limit starts: at the accept (the wrapping),
  // so that a connection which sends nothing at all ends as soon as one
  // which sends too slowly; or now.
  enum class HeaderLimitStart { accept, now };

  LimitedConnection(boost::asio::ip::tcp::socket socket, async::Permit connection_permit, async::Permit address_permit,
                    std::shared_ptr<ConnectionSecurity> security, const Clock& clock,
                    ConnectionDeadlines::Duration idle_timeout, ConnectionDeadlines::Duration lifetime);

  executor_type get_executor() noexcept { return core_->socket.get_executor(); }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::TimedOperation<StreamDirection::read, MutableBuffers>{*core_, buffers}, token, core_->socket);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::TimedOperation<StreamDirection::write, ConstBuffers>{*core_, buffers}, token, core_->socket);
  }

  // Completes with (error, 0) once the socket can take more bytes, under
  // the same deadlines as a write.
  template <typename Token>
  auto async_wait_writable(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::TimedOperation<StreamDirection::write, detail::WritableWait>{*core_, detail::WritableWait{}}, token,
        core_->socket);
  }

  // One send of up to `length` bytes of `file` from `offset`, straight from
  // the file (platform::send_file_span): the bytes the socket took, 0 where
  // the file ends at `offset`; asio::error::would_block when the socket
  // takes nothing now (wait with async_wait_writable), and
  // asio::error::operation_not_supported when this file cannot be sent so.
  // The lifetime check comes first; bytes sent count as traffic.
  [[nodiscard]] std::expected<std::size_t, boost::system::error_code> try_send_file(const platform::OpenFile& file,
                                                                                    std::uint64_t offset,
                                                                                    std::size_t length);

  // Nothing is buffered here, so a flush is only the lifetime check.
  boost::system::error_code flush() const { return core_->lifetime_check(); }

  // Closes the sending side; no deadline applies.
  boost::system::error_code shutdown_send();

  void close() noexcept;

  // Reads fail with a time-out (header_timeout) from kRequestHeaderTimeout
  // after `start` on, until the limit is ended. Call on the socket's
  // executor.
  void start_header_limit(HeaderLimitStart start);
  void end_header_limit() noexcept;

  // The floor of the current request's body (ConnectionDeadlines): a new
  // body, then each read of it between its begin and end, with the body
  // bytes it delivered. A read of the socket fails with
  // ConnectionError::body_too_slow once the floor passed. Call on the
  // socket's executor.
  void start_body() noexcept;
  void begin_body_read() noexcept;
  void count_body_bytes(std::size_t bytes) noexcept;
  void end_body_read() noexcept;

  // Makes pending operations look at their deadlines now, as their timers do
  // at each due time. Lets a driver of a manual clock move time forward.
  void recheck_deadlines();

  boost::asio::ip::tcp::socket& socket() noexcept { return core_->socket; }

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
};

// The run loop's constructor of a limited connection.
LimitedConnection wrap_connection(boost::asio::ip::tcp::socket socket, async::Permit connection_permit,
                                  async::Permit address_permit, ConnectionDeadlines::Duration idle_timeout,
                                  ConnectionDeadlines::Duration lifetime, std::shared_ptr<ConnectionSecurity> security,
                                  const Clock& clock);

}  // namespace mirn::service
