#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "common/clock.h"
#include "platform/fs/open_file.h"
#include "service/api/download/download_lease_guard.h"
#include "service/api/download/read_queue.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

inline constexpr std::size_t kDownloadReadSize = 262'144;
inline constexpr std::chrono::seconds kDownloadLifetime{21'600};
// Reads queued or finished ahead of the pieces being sent, how many are
// queued at once (each batch costs one wake-up of a pool thread), and how
// many finished pieces go to the connection together.
inline constexpr std::size_t kDownloadReadsAhead = 4;
inline constexpr std::size_t kDownloadReadBatch = 2;
inline constexpr std::size_t kDownloadPiecesPerWrite = 2;
// What the body sends straight from the file before it looks at the
// cancel signal and the lifetime again, and what it sends between two
// journal updates: the update costs more than a look at the stop signals,
// and a download sent this way is fast enough for the journal's rate. A
// slow phone's download still updates the journal a quarter second after
// the last update, looked at after every send, so that its progress shows
// as it goes.
inline constexpr std::size_t kDownloadSendStep = 1'048'576;
inline constexpr std::uint64_t kDownloadProgressStep = 4'194'304;
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{250};

// The body of a download reply: the span of the opened file. Where the
// connection can send from the file itself (write_body), the span goes
// from the page cache to the socket in steps of at most 1 MiB, on the
// connection's executor. Where it cannot (a file system that refuses such
// sends), the rest of the span is read in pieces of at most 262,144 bytes
// with positioned reads in the blocking pool, while the connection sends
// the piece before (next_pieces). Either way it keeps the journal record up to
// date and ends the lease: "complete" when every byte of the span was read
// and taken, "cancelled" on the lease's cancel signal, "expired" after
// 21,600 seconds since admission, "failed" when the file ended early or a
// read failed. Every end but "complete" leaves the reply shorter than its
// Content-Length, so it is reported as an error and the connection closes.
//
// One read runs at a time, and up to four are queued or finished ahead of
// the pieces being sent, so the pool job goes straight on to the next read
// and the connection rarely waits for one. The finished pieces, up to two,
// go to the connection together, for one write: at most six buffers of one
// piece each, allocated once.
class DownloadBody final : public service::ReplyStream {
 public:
  DownloadBody(DownloadLeaseGuard guard, std::shared_ptr<const platform::OpenFile> file, std::uint64_t start,
               std::uint64_t total, boost::asio::any_io_executor blocking_pool, std::shared_ptr<const Clock> clock);
  ~DownloadBody() override;

  [[nodiscard]] boost::asio::awaitable<
      std::expected<std::span<const boost::asio::const_buffer>, boost::system::error_code>>
  next_pieces() override;

  [[nodiscard]] boost::asio::awaitable<boost::system::error_code> write_body(service::BodySink& sink) override;

 private:
  // The span straight from the file: how the download ended, or none when
  // the file cannot be sent so and the rest goes through next_pieces.
  boost::asio::awaitable<std::optional<boost::system::error_code>> send_from_file(service::BodySink& sink);
  // The journal hears the byte count when 4 MiB or a quarter second have
  // passed since it last did, and at the span's end.
  boost::asio::awaitable<void> record_progress_when_due();
  void start_watching(const boost::asio::any_io_executor& executor);
  std::optional<DownloadEnd> stop_reason();
  void queue_reads();
  PieceBuffer free_buffer();
  void take_arrived();
  boost::asio::awaitable<boost::system::error_code> end(DownloadEnd end);

  std::optional<DownloadLeaseGuard> guard_;
  std::shared_ptr<const platform::OpenFile> file_;
  std::shared_ptr<ReadQueue> reads_;
  std::shared_ptr<const Clock> clock_;
  std::uint64_t next_offset_;  // where the next read starts
  std::uint64_t total_;
  std::uint64_t remaining_;      // bytes of the span not yet asked for
  std::uint64_t sent_ = 0;       // bytes read and handed on
  std::uint64_t recorded_ = 0;   // bytes sent from the file as the journal last heard
  MonotonicTime recorded_at_{};  // when it last heard them
  std::size_t piece_capacity_;
  std::shared_ptr<boost::asio::steady_timer> lifetime_timer_;  // set on the first poll
  std::vector<PieceRead> arrived_;                             // finished reads taken from the queue
  std::vector<PieceBuffer> sending_;                           // the pieces handed out last ...
  std::vector<boost::asio::const_buffer> pieces_;              // ... and their bytes, valid until the next poll
  std::vector<PieceBuffer> free_;                              // buffers for the next reads
  std::deque<std::size_t> asked_;                              // lengths of the queued reads, oldest first
  bool read_failed_ = false;  // a read failed or came back short: the pieces before it go out first
  bool done_ = false;
};

}  // namespace mirn::api
