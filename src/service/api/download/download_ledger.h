#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace mirn::api {

// How a download ended, as its journal record shows it.
enum class DownloadEnd { complete, failed, cancelled, expired };

// The service's bookkeeping of running downloads, as the download body and
// its guard use it: journal progress, the end of a lease, and the detached
// end of a lease whose body was dropped.
class DownloadLedger {
 public:
  virtual ~DownloadLedger() = default;

  // Progress of a running download: the bytes read so far, state unchanged.
  virtual boost::asio::awaitable<void> record_progress(const std::string& lease_id, std::uint64_t bytes) = 0;

  // Removes the lease and writes the end state and byte count.
  virtual boost::asio::awaitable<void> finish(const std::string& lease_id, std::uint64_t bytes, DownloadEnd end) = 0;

  // The same as finish with "cancelled", as a task of its own that nobody
  // waits for; used when a body is dropped before it ended.
  virtual void finish_detached(std::string lease_id, std::uint64_t bytes) = 0;
};

}  // namespace mirn::api
