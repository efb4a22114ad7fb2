#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "common/clock.h"
#include "platform/fs_open_file.h"
#include "service/api/download/download_lease_guard.h"
#include "service/api/download/piece_handoff.h"
#include "service/http_exchange.h"

namespace mirn::api {

inline constexpr std::size_t download_read_size = 262'144;
inline constexpr std::chrono::seconds download_lifetime{21'600};

// The body of a download reply: the span of the opened file, read in pieces
// of at most 262,144 bytes with positioned reads in the blocking pool, while
// the connection sends the piece before. It keeps the journal record up to
// date and ends the lease: "complete" when every byte of the span was read
// and taken, "cancelled" on the lease's cancel signal, "expired" after
// 21,600 seconds since admission, "failed" when the file ended early or a
// read failed. Every end but "complete" leaves the reply shorter than its
// Content-Length, so it is reported as an error and the connection closes.
//
// Two buffers of one piece each, allocated once: the piece being sent and
// the one being read, so the next read needs no wait for the send.
class DownloadBody final : public service::ReplyStream {
 public:
  DownloadBody(DownloadLeaseGuard guard, std::shared_ptr<const platform::OpenFile> file, std::uint64_t start,
               std::uint64_t total, boost::asio::any_io_executor blocking_pool, std::shared_ptr<const Clock> clock);
  ~DownloadBody() override;

  boost::asio::awaitable<std::expected<std::string_view, boost::system::error_code>> next_piece() override;

 private:
  void start_watching(const boost::asio::any_io_executor& executor);
  std::optional<DownloadEnd> stop_reason();
  void start_read();
  void take_back_unread(std::size_t delivered);
  boost::asio::awaitable<boost::system::error_code> end(DownloadEnd end);

  std::optional<DownloadLeaseGuard> guard_;
  std::shared_ptr<const platform::OpenFile> file_;
  boost::asio::any_io_executor blocking_pool_;
  std::shared_ptr<const Clock> clock_;
  std::uint64_t next_offset_;  // where the next read starts
  std::uint64_t total_;
  std::uint64_t remaining_;  // bytes of the span not yet asked for
  std::uint64_t sent_ = 0;   // bytes read and handed on
  std::size_t piece_capacity_;
  std::shared_ptr<PieceHandoff> handoff_ = std::make_shared<PieceHandoff>();
  std::shared_ptr<boost::asio::steady_timer> lifetime_timer_;  // set on the first poll
  PieceBuffer sending_;  // the piece handed out last, valid until the next poll
  PieceBuffer spare_;    // free for the next read
  std::size_t pending_length_ = 0;
  bool reading_ = false;
  bool done_ = false;
};

}  // namespace mirn::api
