#pragma once

// The walks over the cursor store. They run under the store's lock and only
// try a cursor's own mutex: a cursor that is busy (a page is being read) or
// broken counts as open and in use, and no walk removes it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "service/state/service_state.h"
#include "service/state/sessions/directory_cursor.h"

namespace mirn::service {

inline constexpr std::uint64_t kCursorIdleSeconds = 120;
inline constexpr std::size_t kCursorEvictionSize = 192;
inline constexpr std::size_t kMaxOpenCursors = 64;
inline constexpr std::size_t kMaxOpenCursorsPerSession = 4;
inline constexpr std::size_t kMaxOpenCursorsPerAddress = 8;

// Removes the cursors idle for 120 s or more, as far as they can be examined now.
void cursor_map_retain(CursorMap& cursors, MonotonicTime now);

// Removes the finished cursors of one session.
void cursor_map_remove_finished(CursorMap& cursors, const std::string& session_id);

// The id of the finished cursor used longest ago; the first one met wins a tie.
std::optional<std::string> oldest_finished_cursor(const CursorMap& cursors);

// Open cursors of the whole store, of one session, or of one client address.
std::size_t count_open_cursors(const CursorMap& cursors);
std::size_t count_open_cursors_of_session(const CursorMap& cursors, const std::string& session_id);
std::size_t count_open_cursors_of_address(const CursorMap& cursors, const boost::asio::ip::address& address);

}  // namespace mirn::service
