#include "service/api/download/download_lease_guard.h"

namespace mirn::api {

DownloadLeaseGuard::DownloadLeaseGuard(std::string lease_id, MonotonicTime started_at,
                                       async::WatchReceiver<bool> cancel, async::Permit download_permit,
                                       std::shared_ptr<DownloadLedger> ledger)
    : lease_id_(std::move(lease_id)),
      started_at_(started_at),
      cancel_(std::move(cancel)),
      download_permit_(std::move(download_permit)),
      ledger_(std::move(ledger)) {}

DownloadLeaseGuard::~DownloadLeaseGuard() {
  // A moved-from guard has no ledger and owns nothing to end.
  if (finished_ || !ledger_ || !lease_id_) return;
  ledger_->finish_detached(std::move(*lease_id_), transferred_bytes_);
}

boost::asio::awaitable<void> DownloadLeaseGuard::finish(DownloadEnd end) {
  finished_ = true;
  const std::string lease_id = std::move(*lease_id_);
  lease_id_.reset();
  co_await ledger_->finish(lease_id, transferred_bytes_, end);
}

}  // namespace mirn::api
