#include "service/state/sessions/release_all_transfers.h"

#include <string>
#include <vector>

#include "service/state/journal.h"
#include "service/state/sessions/cursor_store.h"
#include "service/state/sessions/download_leases.h"
#include "service/state/sessions/upload_removal.h"

namespace mirn::service {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> remove_all_uploads_and_their_files(ServiceState& service, asio::any_io_executor blocking_pool) {
  std::vector<PartialDiscard> discards;
  auto removing =
      remove_uploads(service, std::nullopt, [&discards](PartialDiscard job) { discards.push_back(std::move(job)); });
  co_await std::move(removing);
  for (auto& job : discards) {
    co_await discard_partial_when_free(blocking_pool, std::move(job), WhenClosed::discard_anyway);
  }
}

asio::awaitable<std::vector<std::string>> take_all_leases(ServiceState& service) {
  DownloadMap taken;
  std::vector<std::string> ids;
  {
    auto leases = co_await service.downloads.lock();
    taken.swap(*leases);
  }
  for (const auto& [lease_id, lease] : taken) ids.push_back(lease_id);
  co_return ids;
}

}  // namespace

asio::awaitable<void> release_all_transfers(ServiceState& service, asio::any_io_executor blocking_pool) {
  co_await cancel_session_downloads(service, std::nullopt);
  co_await remove_all_uploads_and_their_files(service, blocking_pool);
  co_await remove_session_cursors(service, std::nullopt);

  const auto lease_ids = co_await take_all_leases(service);
  for (const std::string& lease_id : lease_ids) {
    co_await update_transfer(service, lease_id, 0, TransferState::cancelled);
  }
}

}  // namespace mirn::service
