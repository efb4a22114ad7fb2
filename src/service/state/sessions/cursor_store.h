#pragma once

// The store of open folder listings. Registration checks the requesting
// session under `sessions` and then takes `cursors`, always in that order.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/state/service_state.h"
#include "service/state/sessions/directory_cursor.h"

namespace mirn::service {

// Why a registration was refused; the listing chooses its reply by it.
enum class CursorRefusal { invalid, capacity, session, address };

// A lookup that found no usable cursor; the listing answers CURSOR_INVALID.
struct CursorNotFound {
  friend bool operator==(CursorNotFound, CursorNotFound) = default;
};

// Registers a new cursor for the session named by `session_token`, which
// must still be stored with `session_id`, the client address and not be
// expired. On the way it sweeps idle cursors, the session's finished ones and,
// at 192 cursors, the oldest finished one; those removals stand even when
// the registration is then refused.
[[nodiscard]] boost::asio::awaitable<std::expected<void, CursorRefusal>> register_cursor(
    ServiceState& service, std::string session_token, std::string session_id, boost::asio::ip::address client_address,
    std::string cursor_id, std::shared_ptr<DirectoryCursor> cursor);

// The cursor `cursor_id` when it belongs to this session, folder and search
// text and is not idle for 120 s; an idle one is removed. A page read that
// holds the cursor is waited for on `blocking_pool`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<DirectoryCursor>, CursorNotFound>> find_cursor(
    ServiceState& service, std::string cursor_id, std::string session_id, std::string path, std::string search,
    boost::asio::any_io_executor blocking_pool);

// Removes one cursor, as the listing does when a new cursor gets no page permits.
boost::asio::awaitable<void> remove_cursor(ServiceState& service, std::string cursor_id);

// Removes every cursor of the session, or every cursor when none is given,
// whatever state the cursors are in.
boost::asio::awaitable<void> remove_session_cursors(ServiceState& service, std::optional<std::string> session_id);

}  // namespace mirn::service
