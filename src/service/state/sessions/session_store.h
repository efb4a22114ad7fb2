#pragma once

// The operations of the session store. The map functions expect the caller
// to hold `sessions`; the others take no session lock, and none of them may
// be called with it held: releasing resources and sending events happen
// after the sessions have left the map.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "service/state/service_state.h"
#include "service/state/session_record.h"

namespace mirn::service {

// The ids of the sessions expired at `now`, in map order.
std::vector<std::string> collect_expired_session_ids(const SessionMap& sessions, MonotonicTime now);

// Removes every session expired at `now`.
void session_retain_expired(SessionMap& sessions, MonotonicTime now);

std::size_t count_sessions_for_address(const SessionMap& sessions, const boost::asio::ip::address& address);

// Removes the sessions with this id; the caller compares sizes to learn
// whether one was there.
void session_map_remove(SessionMap& sessions, const std::string& session_id);

// Reports the session, new or changed, in its window form.
void emit_session_upsert(const ServiceState& service, const SessionRecord& record);

// Reports the end of these sessions, ids in their order; nothing for none.
void emit_sessions_removed(const ServiceState& service, const std::vector<std::string>& ids);

// Reports that every session was revoked at once.
void emit_sessions_reset(const ServiceState& service);

// The session `token` names, when it belongs to `client_address` and is not
// expired at `now`; none otherwise.
const SessionRecord* find_live_session(const SessionMap& sessions, const std::string& token,
                                       const boost::asio::ip::address& client_address, MonotonicTime now);

// Takes every session expired now out of the store, under its lock; their
// public ids in map order.
boost::asio::awaitable<std::vector<std::string>> take_expired_sessions(ServiceState& service);

// Takes the sessions with this public id (exact text) out of the store,
// under its lock; true when one was there.
boost::asio::awaitable<bool> take_session(ServiceState& service, const std::string& session_id);

// Empties the store under its lock; the public ids it held, in map order.
boost::asio::awaitable<std::vector<std::string>> take_all_sessions(ServiceState& service);

// Ends the work of sessions that have left the map: for each id in turn, and
// completely before the next, its downloads are told to stop, its incomplete
// uploads are cancelled (their partial files discarded on tasks of their
// own, file work on `blocking_pool`), and its cursors are dropped.
boost::asio::awaitable<void> release_session_resources(ServiceState& service, std::vector<std::string> ids,
                                                       boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
