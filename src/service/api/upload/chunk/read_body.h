#pragma once

// Every read of a chunk's body, whichever way the body goes: piece by piece
// into the channel to the chunk's task (PieceSender), or, for a refused
// chunk, to its end and dropped, so that the connection serves the next
// request.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "service/api/upload/chunk_buffers.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

class PieceChannel;

// How the handler's sending of a body ended: a read error, or the body's
// own length where it differs from the chunk's (a body without declared
// length), or neither once every byte went to the task.
struct SentBody {
  boost::system::error_code error;
  std::optional<std::uint64_t> other_length;
};

// Closes the channel when the handler stops before the last piece was
// handed over (a read error, the handler's own cancellation, or a body of
// another length), so that the task cuts the file back instead of waiting.
class PieceSender {
 public:
  PieceSender(std::shared_ptr<PieceChannel> pieces, service::RequestBody& body, std::uint64_t body_limit);
  PieceSender(const PieceSender&) = delete;
  PieceSender& operator=(const PieceSender&) = delete;
  ~PieceSender();

  // Reads the body piece by piece and hands each over. A body without
  // declared length is looked at past the chunk's last byte before that
  // byte goes, so that only a body of exactly the chunk's length is written.
  [[nodiscard]] boost::asio::awaitable<SentBody> send_body(std::uint64_t length, ChunkBuffers& buffers);

 private:
  // What follows the chunk's length, read and dropped: nothing for a body
  // of the chunk's length; the router's limit bounds the rest.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, boost::system::error_code>> rest_of_body();

  std::shared_ptr<PieceChannel> pieces_;
  service::RequestBody& body_;
  std::uint64_t body_limit_;
  bool whole_ = false;
};

// Reads a body to its end and drops it, one piece at a time, so that a
// refused chunk leaves the connection usable; gives its length.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, boost::system::error_code>> drop_body(
    service::RequestBody& body, std::uint64_t body_limit, ChunkBuffers& buffers);

// A refused chunk's body, dropped as drop_body does. A body that the
// client holds back until "100 Continue" is never asked for (no length):
// the refusal is its final reply and the connection closes after it.
[[nodiscard]] boost::asio::awaitable<std::expected<std::optional<std::uint64_t>, boost::system::error_code>>
drop_refused_body(service::RequestBody& body, std::uint64_t body_limit, ChunkBuffers& buffers);

}  // namespace mirn::api
