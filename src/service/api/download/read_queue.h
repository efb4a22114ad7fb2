#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/fs/open_file.h"
#include "service/api/download/download_ledger.h"

namespace mirn::api {

using PieceBuffer = std::unique_ptr<std::byte[]>;

// A finished read: the buffer it read into, and the bytes read or the
// read's error. Fewer bytes than asked only where the file ended.
struct PieceRead {
  PieceBuffer buffer;
  std::expected<std::size_t, std::error_code> length;
};

// The reads of one download between its body and the blocking pool. The
// body queues reads; one pool job at a time runs them in order, going on to
// the next without a new wake-up, and queues each finished piece for the
// body, which waits on its own executor. The body's stop watch (cancel
// signal, lifetime) ends a wait early. Shared by the body, the job and the
// watch, so a read that outlives the body keeps its buffer and the file
// until the job returns.
class ReadQueue : public std::enable_shared_from_this<ReadQueue> {
 public:
  ReadQueue(std::shared_ptr<const platform::OpenFile> file, boost::asio::any_io_executor blocking_pool);

  // Queues a read of `length` bytes at `offset` into `buffer`; nothing
  // once stopped.
  void read(PieceBuffer buffer, std::uint64_t offset, std::size_t length);

  // From the stop watch: this and every later wait end with the stop, and
  // reads not yet begun are dropped.
  void stop(DownloadEnd reason);
  std::optional<DownloadEnd> stopped() const;

  // Moves the oldest finished reads, at least one and at most `at_most`,
  // into `arrived`; waits only while there is none. Answers the stop
  // instead once there is one; a cancelled wait ends as "cancelled".
  boost::asio::awaitable<std::optional<DownloadEnd>> wait(std::vector<PieceRead>& arrived, std::size_t at_most);

 private:
  struct Request {
    PieceBuffer buffer;
    std::uint64_t offset;
    std::size_t length;
  };
  struct Waiter {
    boost::asio::any_completion_handler<void()> handler;
    boost::asio::any_io_executor executor;  // tracks work while the body waits
  };
  class Job;

  void run_reads();
  void abandon_reads();
  void deliver(PieceRead read);
  // The stop, else whether finished reads were moved into `arrived`.
  std::optional<std::optional<DownloadEnd>> take_locked(std::vector<PieceRead>& arrived, std::size_t at_most);
  void wake_locked(std::unique_lock<std::mutex>& lock);
  void cancel_wait();

  const std::shared_ptr<const platform::OpenFile> file_;
  const boost::asio::any_io_executor blocking_pool_;
  mutable std::mutex mutex_;
  std::deque<Request> requests_;
  bool job_running_ = false;  // posted or running
  std::deque<PieceRead> finished_;
  std::optional<DownloadEnd> stop_;
  std::optional<Waiter> waiter_;
};

}  // namespace mirn::api
