#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/state/service_state.h"

namespace mirn::api {

// The upload side of the memory of finished uploads, which answers a phone
// that repeats a create or complete after a lost reply. The lookup by id and
// address, the lifetime and the eviction order live with the service's
// stores (service/state/sessions/completed_upload_store.h).

// The entry of the same file: token, name, size and time all equal, from
// any session and any address.
boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_file(service::ServiceState& service,
                                                                                    std::string client_token,
                                                                                    std::string name,
                                                                                    std::uint64_t total_bytes,
                                                                                    std::uint64_t last_modified);

// Remembers a finished upload; with 256 entries left after the aged ones
// went, the earliest completed one makes room.
boost::asio::awaitable<void> remember_completed_upload(service::ServiceState& service, service::CompletedUpload entry);

}  // namespace mirn::api
