#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/api/download/download_ledger.h"

namespace mirn::api {

using PieceBuffer = std::unique_ptr<std::byte[]>;

// A finished read of the blocking pool: the buffer it read into, and the
// bytes read or the read's error.
struct PieceRead {
  PieceBuffer buffer;
  std::expected<std::size_t, std::error_code> length;
};

// Where a read in the blocking pool leaves its piece for the download body,
// and where the body's stop watch (cancel signal, lifetime) cuts a wait for
// it short. Shared by the body, its read job and its stop watch, so a read
// that outlives its waiter keeps its buffer until the job returns. Reads
// and stops may arrive from any thread; the body waits on its own executor.
class PieceHandoff : public std::enable_shared_from_this<PieceHandoff> {
 public:
  // What ended a wait: the stop, or the read.
  using Outcome = std::variant<DownloadEnd, PieceRead>;

  // From the read job, once per read.
  void deliver(PieceRead read);
  // From the stop watch. Every later wait also ends with the stop.
  void stop(DownloadEnd reason);

  std::optional<DownloadEnd> stopped() const;

  // The stop, else the delivered read; waits only while neither is there.
  // A cancelled wait ends as "cancelled".
  boost::asio::awaitable<Outcome> next();

 private:
  struct Waiter {
    boost::asio::any_completion_handler<void()> handler;
    boost::asio::any_io_executor executor;  // tracks work while the body waits
  };

  std::optional<Outcome> take_locked();
  void wake_locked(std::unique_lock<std::mutex>& lock);
  void cancel_wait();

  mutable std::mutex mutex_;
  std::optional<DownloadEnd> stop_;
  std::optional<PieceRead> read_;
  std::optional<Waiter> waiter_;
};

}  // namespace mirn::api
