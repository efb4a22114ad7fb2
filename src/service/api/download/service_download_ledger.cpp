#include "service/api/download/service_download_ledger.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service/state/journal.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> end_download(std::shared_ptr<service::ServiceState> state, std::string lease_id,
                                   std::uint64_t bytes, DownloadEnd end) {
  {
    auto guard = co_await state->downloads.lock.lock();
    state->downloads.items.erase(lease_id);
  }
  // Also when the lease was already gone: the record still gets its end.
  co_await service::update_transfer(*state, std::move(lease_id), bytes, transfer_state_of(end));
}

}  // namespace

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

asio::awaitable<void> ServiceDownloadLedger::finish(const std::string& lease_id, std::uint64_t bytes,
                                                    DownloadEnd end) {
  co_await end_download(state_, lease_id, bytes, end);
}

void ServiceDownloadLedger::finish_detached(std::string lease_id, std::uint64_t bytes) {
  asio::co_spawn(executor_, end_download(state_, std::move(lease_id), bytes, DownloadEnd::cancelled), asio::detached);
}

}  // namespace mirn::api
