#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/api/common/api_error.h"
#include "service/api/download/download_lease_guard.h"
#include "service/state/service_state.h"

namespace mirn::api {

// Admits one download with a body: one of the 12 service-wide permits, then,
// under the downloads lock, fewer than 3 leases of the session and fewer
// than 4 of the client address. Registers the lease and the journal record
// "active" and gives the guard that ends them.
[[nodiscard]] boost::asio::awaitable<std::expected<DownloadLeaseGuard, ApiError>> admit_download(
    std::shared_ptr<service::ServiceState> state, std::string session_id, std::string display_name,
    std::uint64_t byte_count, boost::asio::ip::address client);

}  // namespace mirn::api
