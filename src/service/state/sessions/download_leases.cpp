#include "service/state/sessions/download_leases.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service/state/journal.h"
#include "service/state/sessions/same_address.h"

namespace mirn::service {

namespace asio = boost::asio;

std::size_t count_downloads_for_session(const DownloadMap& leases, const std::string& session_id) {
  return static_cast<std::size_t>(
      std::ranges::count_if(leases, [&](const auto& entry) { return entry.second.session_id == session_id; }));
}

std::size_t count_downloads_for_address(const DownloadMap& leases, const asio::ip::address& address) {
  return static_cast<std::size_t>(std::ranges::count_if(
      leases, [&](const auto& entry) { return same_address(entry.second.client_address, address); }));
}

std::expected<void, DownloadLimitScope> check_download_limits(const DownloadMap& leases, const std::string& session_id,
                                                              const asio::ip::address& address) {
  if (count_downloads_for_session(leases, session_id) >= kMaxDownloadsPerSession) {
    return std::unexpected(DownloadLimitScope::session);
  }
  if (count_downloads_for_address(leases, address) >= kMaxDownloadsPerAddress) {
    return std::unexpected(DownloadLimitScope::address);
  }
  return {};
}

asio::awaitable<void> cancel_session_downloads(ServiceState& service, std::optional<std::string> session_id) {
  auto leases = co_await service.downloads.lock();
  for (auto& [lease_id, lease] : *leases) {
    // A body that is already gone does not hear it; that is fine.
    if (!session_id || lease.session_id == *session_id) lease.cancel_signal.send(true);
  }
}

asio::awaitable<void> finish_download(ServiceState& service, std::string lease_id, std::uint64_t transferred_bytes,
                                      TransferState final_state) {
  {
    std::optional<DownloadLease> ended;
    auto leases = co_await service.downloads.lock();
    if (auto node = leases->extract(lease_id)) ended.emplace(std::move(node.mapped()));
  }
  co_await update_transfer(service, lease_id, transferred_bytes, final_state);
}

namespace {

asio::awaitable<void> complete_dropped_download(std::shared_ptr<ServiceState> service, std::string lease_id,
                                                std::uint64_t transferred_bytes) {
  co_await finish_download(*service, std::move(lease_id), transferred_bytes, TransferState::cancelled);
}

}  // namespace

void download_completion_task(asio::any_io_executor executor, std::shared_ptr<ServiceState> service,
                              std::string lease_id, std::uint64_t transferred_bytes) {
  asio::co_spawn(std::move(executor),
                 complete_dropped_download(std::move(service), std::move(lease_id), transferred_bytes), asio::detached);
}

}  // namespace mirn::service
