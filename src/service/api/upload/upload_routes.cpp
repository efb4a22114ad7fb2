#include "service/api/upload/upload_routes.h"

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "common/text.h"
#include "service/api/common/body_rejection.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/header_lookup.h"
#include "service/api/common/percent_decoding.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/common/reply.h"
#include "service/api/common/request_readers.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/cancel_upload.h"
#include "service/api/upload/chunk_task.h"
#include "service/api/upload/complete_upload.h"
#include "service/api/upload/create_upload.h"
#include "service/api/upload/upload_offset.h"
#include "service/api/upload/upload_status.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::string_view upload_offset_header = "upload-offset";

service::Reply status_reply(const UploadStatus& status) {
  auto body = write_upload_status_body(status);
  if (!body) return error_reply(errors::upload_id_invalid);  // ids and service ids are ASCII
  return json_reply(http::status::ok, std::move(*body));
}

asio::ip::address peer_of(const service::IncomingRequest& request) { return request.attributes.peer.address(); }

[[nodiscard]] asio::awaitable<std::expected<service::SessionRecord, ApiError>> caller(
    const UploadRoutes& routes, const service::IncomingRequest& request, CsrfCheck csrf) {
  auto checking = routes.require_session(request.header, peer_of(request), csrf);
  auto session = co_await std::move(checking);
  co_return session;
}

// Who asks about which upload: the routes on an upload id decode the id
// first, then check the caller's session.
struct UploadCaller {
  std::string upload_id;
  service::SessionRecord session;
};

[[nodiscard]] asio::awaitable<std::expected<UploadCaller, ApiError>> upload_caller(
    const UploadRoutes& routes, const service::IncomingRequest& request, std::string_view raw_id, CsrfCheck csrf) {
  auto id = decode_upload_id(raw_id);
  if (!id) co_return std::unexpected(ApiError(errors::upload_id_invalid));
  auto checking = caller(routes, request, csrf);
  auto session = co_await std::move(checking);
  if (!session) co_return std::unexpected(session.error());
  co_return UploadCaller{.upload_id = std::move(*id), .session = std::move(*session)};
}

service::Reply offset_reply(std::uint64_t offset) {
  service::Reply reply;
  reply.message.result(http::status::ok);
  reply.message.set(upload_offset_header, std::to_string(offset));
  return reply;
}

}  // namespace

std::optional<std::string> decode_upload_id(std::string_view raw_id) {
  auto decoded = percent_decode(raw_id, BrokenEscape::refuse);
  if (!decoded || !text::is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

asio::awaitable<service::Reply> create_upload_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                    std::uint64_t body_limit) {
  if (!is_json_content_type(first_header(request.header, "content-type"))) {
    co_return error_reply(errors::upload_body_invalid(BodyRejection::content_type));
  }
  auto reading = request.body.read_all(body_limit);
  auto body = co_await std::move(reading);
  if (!body) {
    const bool too_large = body.error() == http::error::body_limit;
    co_return error_reply(
        errors::upload_body_invalid(too_large ? BodyRejection::too_large : BodyRejection::unreadable));
  }
  auto parsed = read_create_upload_request(*body);
  if (!parsed) co_return error_reply(errors::upload_body_invalid(parsed.error()));

  auto checking = caller(routes, request, CsrfCheck::required);
  auto session = co_await std::move(checking);
  if (!session) co_return error_reply(session.error());
  auto creating = create_upload(routes.context, std::move(*session), peer_of(request), std::move(*parsed));
  auto created = co_await std::move(creating);
  if (!created) co_return error_reply(created.error());
  co_return status_reply(*created);
}

asio::awaitable<service::Reply> upload_status_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                    std::string_view raw_id) {
  auto identifying = upload_caller(routes, request, raw_id, CsrfCheck::not_required);
  auto asker = co_await std::move(identifying);
  if (!asker) co_return error_reply(asker.error());
  auto asking = get_upload_status(routes.context, std::move(asker->session), std::move(asker->upload_id));
  auto status = co_await std::move(asking);
  if (!status) co_return error_reply(status.error());
  co_return status_reply(*status);
}

namespace {

// The chunk's sender as the guard admitted it: its session, CSRF header
// included, was checked there, so only the id is decoded here.
[[nodiscard]] std::expected<UploadCaller, ApiError> chunk_sender(std::string_view raw_id,
                                                                 const ChunkAdmission& admission) {
  auto id = decode_upload_id(raw_id);
  if (!id) return std::unexpected(ApiError(errors::upload_id_invalid));
  return UploadCaller{.upload_id = std::move(*id), .session = *admission.session};
}

// A refused chunk's body is read to its end and dropped, so that the
// connection serves the next request; gives its length. A body that the
// client holds back until "100 Continue" is never asked for (no length):
// the refusal is its final reply and the connection closes after it.
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::uint64_t>, boost::system::error_code>> drop_refused_body(
    const UploadRoutes& routes, service::RequestBody& body, std::uint64_t body_limit) {
  using Dropped = std::expected<std::optional<std::uint64_t>, boost::system::error_code>;
  if (body.held_back_until_continue()) co_return Dropped{std::nullopt};
  auto dropping = drop_body(body, body_limit, *routes.context.piece_buffers);
  auto dropped = co_await std::move(dropping);
  if (!dropped) co_return std::unexpected(dropped.error());
  co_return Dropped{*dropped};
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
  UploadCaller sender;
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
  auto checking = check_chunk(routes.context, chunk.sender.session, peer_of(request), std::move(announcement));
  auto checked = co_await std::move(checking);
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
  if (!sender) {
    auto dropping = drop_refused_body(routes, request.body, body_limit);
    (void)co_await std::move(dropping);
    co_return error_reply(sender.error());
  }
  if (length > body_limit) {
    auto dropping = drop_refused_body(routes, request.body, body_limit);  // refused unread; the connection closes
    (void)co_await std::move(dropping);
    co_return error_reply(errors::chunk_body_too_large);
  }

  const ChunkToJudge chunk{.sender = *sender,
                           .offset = upload_offset_of(first_header(request.header, upload_offset_header)),
                           .admission = admission};
  // The handler's copy of the permit keeps the upload's gate taken until
  // the reply, a refused chunk's body still arriving included.
  ChunkAnnouncement announcement{.upload_id = std::move(sender->upload_id),
                                 .offset = chunk.offset,
                                 .length = length,
                                 .permit = admission.permit,
                                 .record = std::move(admission.record)};
  auto checking = check_chunk(routes.context, std::move(sender->session), peer_of(request), std::move(announcement));
  auto checked = co_await std::move(checking);
  if (!checked) {
    auto dropping = drop_refused_body(routes, request.body, body_limit);
    const auto dropped = co_await std::move(dropping);
    if (!dropped) co_return error_reply(body_failure(dropped.error()));
    if (declared || !*dropped || **dropped == length) co_return error_reply(checked.error());
    auto judging = judge_read_length(routes, request, chunk, **dropped, length);
    auto refusal = co_await std::move(judging);
    co_return error_reply(std::move(refusal));
  }

  auto writing = upload_streamed_chunk(routes.context, std::move(*checked), request.body, body_limit);
  auto outcome = co_await std::move(writing);
  if (outcome.body_error) co_return error_reply(body_failure(outcome.body_error));
  if (outcome.other_length) {
    auto judging = judge_read_length(routes, request, chunk, *outcome.other_length, length);
    auto refusal = co_await std::move(judging);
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
  const auto& data = *guard;
  if (data.offset >= data.total_bytes) co_return 0;
  co_return std::min(data.total_bytes - data.offset, upload_limits::chunk_size);
}

}  // namespace

asio::awaitable<service::Reply> upload_chunk_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                   std::string_view raw_id, ChunkAdmission admission,
                                                   std::uint64_t body_limit) {
  if (!admission.permit || !admission.session) {
    service::Reply reply;
    reply.message.result(http::status::internal_server_error);
    co_return reply;
  }
  std::optional<std::uint64_t> length = request.body.declared_length();
  if (!length) {
    auto expecting = expected_chunk_length(admission.record);
    length = co_await std::move(expecting);
  }
  auto streaming = streamed_chunk_route(routes, request, raw_id, std::move(admission), body_limit, *length);
  auto reply = co_await std::move(streaming);
  co_return reply;
}

asio::awaitable<service::Reply> cancel_upload_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                    std::string_view raw_id) {
  auto identifying = upload_caller(routes, request, raw_id, CsrfCheck::required);
  auto canceller = co_await std::move(identifying);
  if (!canceller) co_return error_reply(canceller.error());
  auto cancelling = cancel_upload(routes.context, std::move(canceller->session), std::move(canceller->upload_id));
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) co_return error_reply(cancelled.error());
  service::Reply reply;
  reply.message.result(http::status::no_content);
  co_return reply;
}

asio::awaitable<service::Reply> complete_upload_route(const UploadRoutes& routes,
                                                      const service::IncomingRequest& request,
                                                      std::string_view raw_id) {
  auto identifying = upload_caller(routes, request, raw_id, CsrfCheck::required);
  auto completer = co_await std::move(identifying);
  if (!completer) co_return error_reply(completer.error());
  auto completing =
      complete_upload(routes.context, std::move(completer->session), peer_of(request), std::move(completer->upload_id));
  auto name = co_await std::move(completing);
  if (!name) co_return error_reply(name.error());
  auto body = write_final_name_body(*name);
  if (!body) co_return error_reply(errors::finalize_failed);
  co_return json_reply(http::status::ok, std::move(*body));
}

}  // namespace mirn::api
