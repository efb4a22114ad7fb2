#include "service/connection/limited_connection.h"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>

#include "platform/net/send_file.h"

namespace mirn::service {
namespace detail {

ConnectionCore::ConnectionCore(boost::asio::ip::tcp::socket socket_in, async::Permit connection_permit,
                               async::Permit address_permit, std::shared_ptr<ConnectionSecurity> security,
                               const Clock& clock, ConnectionDeadlines::Duration idle_timeout,
                               ConnectionDeadlines::Duration lifetime)
    : socket(std::move(socket_in)),
      connection_permit_(std::move(connection_permit)),
      address_permit_(std::move(address_permit)),
      security_(std::move(security)),
      deadlines_(clock, idle_timeout, lifetime),
      read_(socket.get_executor()),
      write_(socket.get_executor()) {}

bool ConnectionCore::authenticated() const noexcept { return connection_counts_as_logged_in(*security_); }

boost::system::error_code ConnectionCore::lifetime_check() const {
  if (auto failure = deadlines_.lifetime_failure(authenticated())) return make_error_code(*failure);
  return {};
}

boost::system::error_code ConnectionCore::begin(StreamDirection direction) {
  if (auto refused = lifetime_check()) return refused;
  if (direction == StreamDirection::read && deadlines_.header_limit_passed()) {
    return make_error_code(ConnectionError::header_timeout);
  }
  if (direction == StreamDirection::read && deadlines_.body_floor_passed()) {
    return make_error_code(ConnectionError::body_too_slow);
  }
  auto& current = state(direction);
  current.pending = true;
  current.fired = false;
  current.deadline_error = {};
  watch(direction);
  return {};
}

boost::system::error_code ConnectionCore::finish(StreamDirection direction, boost::system::error_code result,
                                                 std::size_t transferred) {
  auto& current = state(direction);
  current.pending = false;
  if (transferred > 0) deadlines_.record_traffic();
  if (result == boost::asio::error::operation_aborted && current.deadline_error) return current.deadline_error;
  return result;
}

// Deadlines only move later (traffic, a login), so a wait that is due no
// later than the pending operation's deadline stays: when it ends, the
// operation is looked at again. Only an earlier deadline replaces it.
void ConnectionCore::watch(StreamDirection direction) {
  auto& current = state(direction);
  const auto due = deadlines_.next_check(direction, authenticated());
  if (current.waiting && current.wait_due <= due) return;
  start_wait(direction, due);
}

void ConnectionCore::start_wait(StreamDirection direction, MonotonicTime due) {
  auto& current = state(direction);
  current.waiting = true;
  current.wait_due = due;
  current.timer.expires_after(std::max(due - deadlines_.now(), ConnectionDeadlines::Duration::zero()));
  current.timer.async_wait(
      [weak = weak_from_this(), direction, generation = ++current.wait_generation](boost::system::error_code) {
        if (auto core = weak.lock()) core->on_timer(direction, generation);
      });
}

void ConnectionCore::on_timer(StreamDirection direction, std::uint64_t generation) {
  auto& current = state(direction);
  if (current.wait_generation != generation) return;  // replaced by an earlier wait
  current.waiting = false;
  evaluate(direction);
}

void ConnectionCore::evaluate(StreamDirection direction) {
  auto& current = state(direction);
  if (!current.pending || current.fired) return;
  if (auto failure = deadlines_.lifetime_failure(authenticated())) return fire(direction, *failure);
  if (direction == StreamDirection::read && deadlines_.header_limit_passed()) {
    return fire(direction, ConnectionError::header_timeout);
  }
  if (direction == StreamDirection::read && deadlines_.body_floor_passed()) {
    return fire(direction, ConnectionError::body_too_slow);
  }
  if (deadlines_.idle_passed(direction)) return fire(direction, ConnectionError::idle);
  // Traffic the other way, or a login, moved the deadline: wait again.
  watch(direction);
}

void ConnectionCore::fire(StreamDirection direction, ConnectionError error) {
  auto& current = state(direction);
  current.fired = true;
  current.deadline_error = make_error_code(error);
  current.cancel.emit(boost::asio::cancellation_type::terminal);
}

void ConnectionCore::start_header_limit(MonotonicTime since) {
  deadlines_.start_header_limit(since);
  // A read already waiting must wake at the new, possibly earlier, limit.
  if (read_.pending && !read_.fired) watch(StreamDirection::read);
}

void ConnectionCore::end_header_limit() noexcept { deadlines_.end_header_limit(); }

void ConnectionCore::recheck_pending() {
  evaluate(StreamDirection::read);
  evaluate(StreamDirection::write);
}

}  // namespace detail

LimitedConnection::LimitedConnection(boost::asio::ip::tcp::socket socket, async::Permit connection_permit,
                                     async::Permit address_permit, std::shared_ptr<ConnectionSecurity> security,
                                     const Clock& clock, ConnectionDeadlines::Duration idle_timeout,
                                     ConnectionDeadlines::Duration lifetime)
    : core_(std::make_shared<detail::ConnectionCore>(std::move(socket), std::move(connection_permit),
                                                     std::move(address_permit), std::move(security), clock,
                                                     idle_timeout, lifetime)) {}

boost::system::error_code LimitedConnection::shutdown_send() {
  boost::system::error_code error;
  core_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  return error;
}

std::expected<std::size_t, boost::system::error_code> LimitedConnection::try_send_file(const platform::OpenFile& file,
                                                                                       std::uint64_t offset,
                                                                                       std::size_t length) {
  if (auto refused = core_->lifetime_check()) return std::unexpected(refused);
  // Asio's own operations keep the descriptor non-blocking already; a send
  // of ours must never block the connection's thread either. The getter
  // reads Asio's record, not the descriptor.
  if (!core_->socket.native_non_blocking()) {
    boost::system::error_code mode_error;
    core_->socket.native_non_blocking(true, mode_error);
    if (mode_error) return std::unexpected(mode_error);
  }
  auto sent = platform::send_file_span(core_->socket.native_handle(), file, offset, length);
  if (sent) {
    if (*sent > 0) core_->record_traffic();
    return *sent;
  }
  if (sent.error() == platform::socket_busy()) return std::unexpected(make_error_code(boost::asio::error::would_block));
  if (sent.error() == platform::file_send_unsupported())
    return std::unexpected(make_error_code(boost::asio::error::operation_not_supported));
  return std::unexpected(boost::system::error_code(sent.error()));
}

void LimitedConnection::close() noexcept {
  boost::system::error_code ignored;
  core_->socket.close(ignored);
}

void LimitedConnection::start_header_limit(HeaderLimitStart start) {
  core_->start_header_limit(start == HeaderLimitStart::accept ? core_->wrapped_at() : core_->now());
}

void LimitedConnection::end_header_limit() noexcept { core_->end_header_limit(); }

void LimitedConnection::start_body() noexcept { core_->deadlines().start_body(); }

void LimitedConnection::begin_body_read() noexcept { core_->deadlines().start_body_read(); }

void LimitedConnection::count_body_bytes(std::size_t bytes) noexcept { core_->deadlines().count_body_bytes(bytes); }

void LimitedConnection::end_body_read() noexcept { core_->deadlines().end_body_read(); }

void LimitedConnection::recheck_deadlines() {
  boost::asio::post(core_->socket.get_executor(), [weak = std::weak_ptr{core_}] {
    if (auto core = weak.lock()) core->recheck_pending();
  });
}

LimitedConnection wrap_connection(boost::asio::ip::tcp::socket socket, async::Permit connection_permit,
                                  async::Permit address_permit, ConnectionDeadlines::Duration idle_timeout,
                                  ConnectionDeadlines::Duration lifetime, std::shared_ptr<ConnectionSecurity> security,
                                  const Clock& clock) {
  return LimitedConnection{std::move(socket),
                           std::move(connection_permit),
                           std::move(address_permit),
                           std::move(security),
                           clock,
                           idle_timeout,
                           lifetime};
}

}  // namespace mirn::service
