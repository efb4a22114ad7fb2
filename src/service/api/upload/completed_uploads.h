#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "service/state/service_state.h"

namespace mirn::api {

// The memory of finished uploads, which answers a phone that repeats a
// create, status or complete after a lost reply. Entries live 86,400 whole
// seconds; every reader drops the older ones before it searches.

// The entry of `upload_id`, only for the address that completed it.
boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_for_address(
    service::ServiceState& service, std::string upload_id, boost::asio::ip::address client);

// The entry of the same file: token, name, size and time all equal, from
// any session and any address.
boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_file(
    service::ServiceState& service, std::string client_token, std::string name, std::uint64_t total_bytes,
    std::uint64_t last_modified);

// Remembers a finished upload; with 256 entries left after the aged ones
// went, the earliest completed one makes room.
boost::asio::awaitable<void> remember_completed_upload(service::ServiceState& service, service::CompletedUpload entry);

// Drops every entry 86,400 or more whole seconds old at `now`.
void forget_aged_completed(service::CompletedUploadMap& completed, MonotonicTime now);

}  // namespace mirn::api
