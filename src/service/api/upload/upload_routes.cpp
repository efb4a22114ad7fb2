#include "service/api/upload/upload_routes.h"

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
#include "service/api/upload/cancel_upload.h"
#include "service/api/upload/chunk_body_floor.h"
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
// connection serves the next request; a body that the client holds back
// until "100 Continue" is never asked for, the refusal is its final reply
// and the connection closes after it.
[[nodiscard]] asio::awaitable<std::expected<void, boost::system::error_code>> drop_refused_body(
    const UploadRoutes& routes, service::RequestBody& body, std::uint64_t body_limit) {
  if (body.held_back_until_continue()) co_return std::expected<void, boost::system::error_code>{};
  auto dropping = drop_body(body, body_limit, *routes.context.piece_buffers, routes.context.chunk_body_floor);
  auto dropped = co_await std::move(dropping);
  co_return dropped;
}

// A chunk body that stopped arriving: one that fell under the floor has
// timed out, as the request's own time limit would answer it.
ApiError body_failure(boost::system::error_code error) {
  if (error == chunk_body_too_slow()) return errors::request_timeout;
  return errors::chunk_body_unreadable;
}

// A chunk of declared length, judged in the same order as one read whole
// first: a refusal found before the body is read still reads the body to
// its end and drops it, and one whose body then fails to arrive is
// answered as a body that could not be read, where that test comes first.
// A chunk that passes every check gets "100 Continue" where its client
// waits for it, with the first read of its body.
asio::awaitable<service::Reply> streamed_chunk_route(const UploadRoutes& routes,
                                                     const service::IncomingRequest& request, std::string_view raw_id,
                                                     ChunkAdmission admission, std::uint64_t body_limit,
                                                     std::uint64_t length) {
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

  // The handler's copy of the permit keeps the upload's gate taken until
  // the reply, a refused chunk's body still arriving included.
  ChunkAnnouncement announcement{.upload_id = std::move(sender->upload_id),
                                 .offset = upload_offset_of(first_header(request.header, upload_offset_header)),
                                 .length = length,
                                 .permit = admission.permit,
                                 .record = std::move(admission.record)};
  auto checking = check_chunk(routes.context, std::move(sender->session), peer_of(request), std::move(announcement));
  auto checked = co_await std::move(checking);
  if (!checked) {
    auto dropping = drop_refused_body(routes, request.body, body_limit);
    const auto dropped = co_await std::move(dropping);
    if (!dropped) co_return error_reply(body_failure(dropped.error()));
    co_return error_reply(checked.error());
  }

  auto writing = upload_streamed_chunk(routes.context, std::move(*checked), request.body, body_limit);
  auto outcome = co_await std::move(writing);
  if (outcome.body_error) co_return error_reply(body_failure(outcome.body_error));
  if (!outcome.written) co_return error_reply(outcome.written.error());
  co_return offset_reply(*outcome.written);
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
  if (const auto length = request.body.declared_length()) {
    auto streaming = streamed_chunk_route(routes, request, raw_id, std::move(admission), body_limit, *length);
    auto reply = co_await std::move(streaming);
    co_return reply;
  }
  // Without a declared length the body is read whole before it is judged.
  std::string body = routes.context.chunk_buffers->take();
  auto reading = request.body.read_all_into(body, body_limit);
  const auto read = co_await std::move(reading);
  auto sender = chunk_sender(raw_id, admission);
  if (!sender) co_return error_reply(sender.error());
  if (!read) {
    if (read.error() == http::error::body_limit) co_return error_reply(errors::chunk_body_too_large);
    co_return error_reply(errors::chunk_body_unreadable);
  }

  ChunkRequest chunk{.upload_id = std::move(sender->upload_id),
                     .offset = upload_offset_of(first_header(request.header, upload_offset_header)),
                     .body = std::move(body),
                     .permit = std::move(admission.permit),
                     .record = std::move(admission.record)};
  auto writing = upload_chunk(routes.context, std::move(sender->session), peer_of(request), std::move(chunk));
  auto written = co_await std::move(writing);
  if (!written) co_return error_reply(written.error());
  co_return offset_reply(*written);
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
