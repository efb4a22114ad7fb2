#include "service/api/upload/chunk/read_body.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include "service/api/common/upload_limits.h"
#include "service/api/upload/chunk/piece_channel.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr auto kAsResult = asio::as_tuple(asio::use_awaitable);

}  // namespace

PieceSender::PieceSender(std::shared_ptr<PieceChannel> pieces, service::RequestBody& body, std::uint64_t body_limit)
    : pieces_(std::move(pieces)), body_(body), body_limit_(body_limit) {}

PieceSender::~PieceSender() {
  if (!whole_) pieces_->close();
}

asio::awaitable<SentBody> PieceSender::send_body(std::uint64_t length, ChunkBuffers& buffers) {
  const bool declared = body_.declared_length().has_value();
  std::uint64_t sent = 0;
  while (sent < length) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(upload_limits::chunk_piece_size, length - sent));
    std::string piece = buffers.take_unfilled(size);
    const auto read = co_await body_.read_piece(std::span(piece.data(), piece.size()), body_limit_);
    if (!read) {
      buffers.give_back(std::move(piece));
      co_return SentBody{.error = read.error(), .other_length = std::nullopt};
    }
    if (*read != size) {
      buffers.give_back(std::move(piece));
      if (declared) co_return SentBody{.error = boost::beast::http::error::partial_message, .other_length = {}};
      co_return SentBody{.error = {}, .other_length = sent + *read};
    }
    if (!declared && sent + size == length) {
      const auto rest = co_await rest_of_body();
      if (!rest || *rest > 0) buffers.give_back(std::move(piece));
      if (!rest) co_return SentBody{.error = rest.error(), .other_length = std::nullopt};
      if (*rest > 0) co_return SentBody{.error = {}, .other_length = length + *rest};
    }
    auto sending = pieces_->async_send(error_code{}, std::move(piece), kAsResult);
    const auto handed = co_await std::move(sending);
    if (std::get<0>(handed)) co_return SentBody{.error = std::get<0>(handed), .other_length = std::nullopt};
    sent += size;
  }
  whole_ = true;
  co_return SentBody{};
}

asio::awaitable<std::expected<std::uint64_t, error_code>> PieceSender::rest_of_body() {
  std::array<char, 4096> scratch{};
  std::uint64_t rest = 0;
  for (;;) {
    const auto read = co_await body_.read_piece(std::span(scratch), body_limit_);
    if (!read) co_return std::unexpected(read.error());
    if (*read == 0) co_return rest;
    rest += *read;
  }
}

asio::awaitable<std::expected<std::uint64_t, error_code>> drop_body(service::RequestBody& body,
                                                                    std::uint64_t body_limit, ChunkBuffers& buffers) {
  std::string piece = buffers.take_unfilled(upload_limits::chunk_piece_size);
  std::uint64_t dropped = 0;
  for (;;) {
    const auto read = co_await body.read_piece(std::span(piece.data(), piece.size()), body_limit);
    if (!read) {
      buffers.give_back(std::move(piece));
      co_return std::unexpected(read.error());
    }
    if (*read == 0) break;
    dropped += *read;
  }
  buffers.give_back(std::move(piece));
  co_return dropped;
}

asio::awaitable<std::expected<std::optional<std::uint64_t>, error_code>> drop_refused_body(service::RequestBody& body,
                                                                                           std::uint64_t body_limit,
                                                                                           ChunkBuffers& buffers) {
  using Dropped = std::expected<std::optional<std::uint64_t>, error_code>;
  if (body.held_back_until_continue()) co_return Dropped{std::nullopt};
  auto dropped = co_await drop_body(body, body_limit, buffers);
  if (!dropped) co_return std::unexpected(dropped.error());
  co_return Dropped{*dropped};
}

}  // namespace mirn::api
