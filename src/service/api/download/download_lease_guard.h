#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/semaphore.h"
#include "async/watch.h"
#include "common/clock.h"
#include "service/api/download/download_ledger.h"

namespace mirn::api {

// The admitting request's hold on its download lease. It moves into the
// body; dropped before the download was ended, it ends the lease itself as
// "cancelled" with the bytes read so far. The download permit returns with
// the guard in every case.
class DownloadLeaseGuard {
 public:
  DownloadLeaseGuard(std::string lease_id, MonotonicTime started_at, async::WatchReceiver<bool> cancel,
                     async::Permit download_permit, std::shared_ptr<DownloadLedger> ledger);
  DownloadLeaseGuard(DownloadLeaseGuard&&) noexcept = default;
  DownloadLeaseGuard& operator=(DownloadLeaseGuard&&) = delete;
  ~DownloadLeaseGuard();

  const std::string& lease_id() const { return *lease_id_; }
  MonotonicTime started_at() const { return started_at_; }
  async::WatchReceiver<bool>& cancel() { return cancel_; }
  DownloadLedger& ledger() { return *ledger_; }

  std::uint64_t transferred_bytes() const noexcept { return transferred_bytes_; }
  void set_transferred_bytes(std::uint64_t bytes) noexcept { transferred_bytes_ = bytes; }

  // Ends the download through the ledger and marks the guard finished.
  boost::asio::awaitable<void> finish(DownloadEnd end);
  bool finished() const noexcept { return finished_; }

 private:
  std::optional<std::string> lease_id_;  // present until the guard ended the download
  MonotonicTime started_at_;
  async::WatchReceiver<bool> cancel_;
  async::Permit download_permit_;
  std::shared_ptr<DownloadLedger> ledger_;
  std::uint64_t transferred_bytes_ = 0;
  bool finished_ = false;
};

}  // namespace mirn::api
