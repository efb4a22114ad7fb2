#pragma once

// The memory of finished uploads: entries live 86,400 whole seconds and at
// most 256 are kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "service/state/service_state.h"

namespace mirn::service {

inline constexpr std::uint64_t kCompletedUploadLifetimeSeconds = 86'400;
inline constexpr std::size_t kMaxCompletedUploads = 256;

// Drops the aged entries, then answers a copy of `upload_id`'s entry when
// `client_address` completed it.
boost::asio::awaitable<std::optional<CompletedUpload>> find_completed_upload(ServiceState& service,
                                                                             std::string upload_id,
                                                                             boost::asio::ip::address client_address);

// Removes every entry 86,400 whole seconds old or older at `now`.
void upload_retain_expired(CompletedUploadMap& completed, MonotonicTime now);

// The id of the entry completed first; the first one met wins a tie.
std::optional<std::string> pick_oldest_completed_upload(const CompletedUploadMap& completed);

}  // namespace mirn::service
