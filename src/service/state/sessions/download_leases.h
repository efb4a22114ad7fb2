#pragma once

// The bookkeeping of running downloads. A lease lives from the admission
// of a download until its body (or the body's guard) ends it here; a cancel
// signal only asks the body to stop. `downloads` is always released before
// the journal is written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/state/download_lease.h"
#include "service/state/service_state.h"
#include "service/state/transfer_record.h"

namespace mirn::service {

inline constexpr std::size_t kMaxDownloadsPerSession = 3;
inline constexpr std::size_t kMaxDownloadsPerAddress = 4;

// Which per-owner limit a new download would exceed.
enum class DownloadLimitScope { session, address };

std::size_t count_downloads_for_session(const DownloadMap& leases, const std::string& session_id);
std::size_t count_downloads_for_address(const DownloadMap& leases, const boost::asio::ip::address& address);

// Under the `downloads` lock, before a new lease is inserted: the session
// may hold 3 leases, the address 4; the session is checked first.
[[nodiscard]] std::expected<void, DownloadLimitScope> check_download_limits(const DownloadMap& leases,
                                                                            const std::string& session_id,
                                                                            const boost::asio::ip::address& address);

// Sends true on the cancel signal of every lease of the session, or of
// every lease when none is given. The leases stay.
boost::asio::awaitable<void> cancel_session_downloads(ServiceState& service, std::optional<std::string> session_id);

// Removes the lease (its cancel channel closes) and then records the end of
// the transfer, also when the lease was no longer there.
boost::asio::awaitable<void> finish_download(ServiceState& service, std::string lease_id,
                                             std::uint64_t transferred_bytes, TransferState final_state);

// `finish_download` with "cancelled" as a task of its own on `executor`,
// for a body dropped before it ended; it keeps the service alive until done.
void download_completion_task(boost::asio::any_io_executor executor, std::shared_ptr<ServiceState> service,
                              std::string lease_id, std::uint64_t transferred_bytes);

}  // namespace mirn::service
