#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "service/api/download/download_ledger.h"
#include "service/state/service_state.h"

namespace mirn::api {

// The download bookkeeping of a running service: progress goes into the
// transfer journal; the end removes the lease from the downloads store
// first (which closes its cancel channel) and then writes the journal.
class ServiceDownloadLedger final : public DownloadLedger {
 public:
  // `executor` runs the detached end of a dropped body.
  ServiceDownloadLedger(std::shared_ptr<service::ServiceState> state, boost::asio::any_io_executor executor);

  boost::asio::awaitable<void> record_progress(const std::string& lease_id, std::uint64_t bytes) override;
  boost::asio::awaitable<void> finish(const std::string& lease_id, std::uint64_t bytes, DownloadEnd end) override;
  void finish_detached(std::string lease_id, std::uint64_t bytes) override;

 private:
  std::shared_ptr<service::ServiceState> state_;
  boost::asio::any_io_executor executor_;
};

service::TransferState transfer_state_of(DownloadEnd end) noexcept;

}  // namespace mirn::api
