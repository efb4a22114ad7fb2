#include "service/api/download/service_download_ledger.h"

#include "service/state/journal.h"
#include "service/state/sessions/download_leases.h"

namespace mirn::api {

namespace asio = boost::asio;

service::TransferState transfer_state_of(DownloadEnd end) noexcept {
  switch (end) {
    case DownloadEnd::complete:
      return service::TransferState::complete;
    case DownloadEnd::cancelled:
      return service::TransferState::cancelled;
    case DownloadEnd::expired:
      return service::TransferState::expired;
    case DownloadEnd::failed:
      break;
  }
  return service::TransferState::failed;
}

ServiceDownloadLedger::ServiceDownloadLedger(std::shared_ptr<service::ServiceState> state,
                                             asio::any_io_executor executor)
    : state_(std::move(state)), executor_(std::move(executor)) {}

asio::awaitable<void> ServiceDownloadLedger::record_progress(const std::string& lease_id, std::uint64_t bytes) {
  co_await service::update_transfer(*state_, lease_id, bytes, std::nullopt);
}

asio::awaitable<void> ServiceDownloadLedger::finish(const std::string& lease_id, std::uint64_t bytes, DownloadEnd end) {
  co_await service::finish_download(*state_, lease_id, bytes, transfer_state_of(end));
}

void ServiceDownloadLedger::finish_detached(std::string lease_id, std::uint64_t bytes) {
  service::download_completion_task(executor_, state_, std::move(lease_id), bytes);
}

}  // namespace mirn::api
