#include "service/api/upload/chunk/chunk_route.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/header_lookup.h"
#include "service/api/common/reply.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/chunk/read_body.h"
#include "service/api/upload/chunk/write_chunk.h"
#include "service/api/upload/upload_offset.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::string_view kUploadOffsetHeader = "upload-offset";

asio::ip::address peer_of(const service::IncomingRequest& request) { return request.attributes.peer.address(); }

service::Reply offset_reply(std::uint64_t offset) {
  service::Reply reply;
  reply.message.result(http::status::ok);
  reply.message.set(kUploadOffsetHeader, std::to_string(offset));
  return reply;
}

// Who sends the chunk to which upload.
struct ChunkSender {
  std::string upload_id;
  service::SessionRecord session;
};

// The chunk's sender as the guard admitted it: its session, CSRF header
// included, was checked there, so only the id is decoded here.
[[nodiscard]] std::expected<ChunkSender, ApiError> chunk_sender(std::string_view raw_id,
                                                                const ChunkAdmission& admission) {
  auto id = decode_upload_id(raw_id);
  if (!id) return std::unexpected(ApiError(errors::upload_id_invalid));
  return ChunkSender{.upload_id = std::move(*id), .session = *admission.session};
}

// A chunk body that stopped arriving. One that fell under the connection's
// floor is answered as timed out by the guard, whatever is said here.
ApiError body_failure(boost::system::error_code error) {
  if (error == http::error::body_limit) return errors::chunk_body_too_large;
  return errors::chunk_body_unreadable;
}

// What a chunk is judged by before its body: the request's announcement,
// and the length its body is taken to have.
struct ChunkToJudge {
  ChunkSender sender;
  std::optional<std::uint64_t> offset;
  ChunkAdmission admission;
};

// The refusal of a chunk whose body turned out to have `length` bytes,
// read to its end: its checks again with that length, which refuse it
// wherever a chunk read whole first would be refused.
[[nodiscard]] asio::awaitable<ApiError> judge_read_length(const UploadRoutes& routes,
                                                          const service::IncomingRequest& request,
                                                          const ChunkToJudge& chunk, std::uint64_t length,
                                                          std::uint64_t expected) {
  ChunkAnnouncement announcement{.upload_id = chunk.sender.upload_id,
                                 .offset = chunk.offset,
                                 .length = length,
                                 .permit = chunk.admission.permit,
                                 .record = chunk.admission.record};
  auto checked = co_await check_chunk(routes.context, chunk.sender.session, peer_of(request), std::move(announcement));
  if (!checked) co_return checked.error();
  co_return errors::chunk_size_invalid(expected);  // the upload moved on meanwhile
}

// A chunk's body, judged in the same order as one read whole first: a
// refusal found before the body is read still reads the body to its end
// and drops it, and one whose body then fails to arrive is answered as a
// body that could not be read, where that test comes first. A body
// without declared length is taken to be as long as the upload expects;
// one that turns out otherwise is judged again by its own length. A chunk
// that passes every check gets "100 Continue" where its client waits for
// it, with the first read of its body.
asio::awaitable<service::Reply> streamed_chunk_route(const UploadRoutes& routes,
                                                     const service::IncomingRequest& request, std::string_view raw_id,
                                                     ChunkAdmission admission, std::uint64_t body_limit,
                                                     std::uint64_t length) {
  const bool declared = request.body.declared_length().has_value();
  auto sender = chunk_sender(raw_id, admission);
  // Before these two refusals nothing of the chunk was judged: the refusal
  // is the answer, whether its body could be read to its end or not.
  if (!sender) {
    [[maybe_unused]] auto dropped = co_await drop_refused_body(request.body, body_limit, *routes.context.piece_buffers);
    co_return error_reply(sender.error());
  }
  if (length > body_limit) {
    // Refused unread; the connection closes.
    [[maybe_unused]] auto dropped = co_await drop_refused_body(request.body, body_limit, *routes.context.piece_buffers);
    co_return error_reply(errors::chunk_body_too_large);
  }

  const ChunkToJudge chunk{.sender = *sender,
                           .offset = upload_offset_of(first_header(request.header, kUploadOffsetHeader)),
                           .admission = admission};
  // The handler's copy of the permit keeps the upload's gate taken until
  // the reply, a refused chunk's body still arriving included.
  ChunkAnnouncement announcement{.upload_id = std::move(sender->upload_id),
                                 .offset = chunk.offset,
                                 .length = length,
                                 .permit = admission.permit,
                                 .record = std::move(admission.record)};
  auto checked =
      co_await check_chunk(routes.context, std::move(sender->session), peer_of(request), std::move(announcement));
  if (!checked) {
    const auto dropped = co_await drop_refused_body(request.body, body_limit, *routes.context.piece_buffers);
    if (!dropped) co_return error_reply(body_failure(dropped.error()));
    if (declared || !*dropped || **dropped == length) co_return error_reply(checked.error());
    auto refusal = co_await judge_read_length(routes, request, chunk, **dropped, length);
    co_return error_reply(std::move(refusal));
  }

  auto outcome = co_await upload_streamed_chunk(routes.context, std::move(*checked), request.body, body_limit);
  if (outcome.body_error) co_return error_reply(body_failure(outcome.body_error));
  if (outcome.other_length) {
    auto refusal = co_await judge_read_length(routes, request, chunk, *outcome.other_length, length);
    co_return error_reply(std::move(refusal));
  }
  if (!outcome.written) co_return error_reply(outcome.written.error());
  co_return offset_reply(*outcome.written);
}

// The length the upload expects of its next chunk, for a body that does
// not declare its own: 0 for an upload that is whole or gone, which every
// body with bytes then answers as its own length does.
[[nodiscard]] asio::awaitable<std::uint64_t> expected_chunk_length(const UploadRecordHandle& record) {
  if (!record) co_return 0;
  auto guard = co_await record->lock();
  co_return next_chunk_length(*guard);
}

}  // namespace

asio::awaitable<service::Reply> upload_chunk_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                   std::string_view raw_id, ChunkAdmission admission,
                                                   std::uint64_t body_limit) {
  if (!admission.permit || !admission.session) {
    service::Reply reply;
    reply.message.result(static_cast<http::status>(errors::chunk_not_admitted_status));
    co_return reply;
  }
  std::optional<std::uint64_t> length = request.body.declared_length();
  if (!length) {
    length = co_await expected_chunk_length(admission.record);
  }
  auto reply = co_await streamed_chunk_route(routes, request, raw_id, std::move(admission), body_limit, *length);
  co_return reply;
}

}  // namespace mirn::api
