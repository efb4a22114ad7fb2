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
#include "service/api/upload/complete_upload.h"
#include "service/api/upload/create_upload.h"
#include "service/api/upload/upload_status.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

service::Reply status_reply(const UploadStatus& status) {
  auto body = write_upload_status_body(status);
  if (!body) return error_reply(errors::upload_id_invalid);  // ids and service ids are ASCII
  return json_reply(http::status::ok, std::move(*body));
}

asio::ip::address peer_of(const service::IncomingRequest& request) { return request.attributes.peer.address(); }

[[nodiscard]] asio::awaitable<std::expected<service::SessionRecord, ApiError>> caller(
    const UploadRoutes& routes, const service::IncomingRequest& request, CsrfCheck csrf) {
  auto session = co_await routes.require_session(request.header, peer_of(request), csrf);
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
  auto session = co_await caller(routes, request, csrf);
  if (!session) co_return std::unexpected(session.error());
  co_return UploadCaller{.upload_id = std::move(*id), .session = std::move(*session)};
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
  auto body = co_await request.body.read_all(body_limit);
  if (!body) {
    const bool too_large = body.error() == http::error::body_limit;
    co_return error_reply(
        errors::upload_body_invalid(too_large ? BodyRejection::too_large : BodyRejection::unreadable));
  }
  auto parsed = read_create_upload_request(*body);
  if (!parsed) co_return error_reply(errors::upload_body_invalid(parsed.error()));

  auto session = co_await caller(routes, request, CsrfCheck::required);
  if (!session) co_return error_reply(session.error());
  auto created = co_await create_upload(routes.context, std::move(*session), peer_of(request), std::move(*parsed));
  if (!created) co_return error_reply(created.error());
  co_return status_reply(*created);
}

asio::awaitable<service::Reply> upload_status_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                    std::string_view raw_id) {
  auto asker = co_await upload_caller(routes, request, raw_id, CsrfCheck::not_required);
  if (!asker) co_return error_reply(asker.error());
  auto status = co_await get_upload_status(routes.context, std::move(asker->session), std::move(asker->upload_id));
  if (!status) co_return error_reply(status.error());
  co_return status_reply(*status);
}

asio::awaitable<service::Reply> cancel_upload_route(const UploadRoutes& routes, const service::IncomingRequest& request,
                                                    std::string_view raw_id) {
  auto canceller = co_await upload_caller(routes, request, raw_id, CsrfCheck::required);
  if (!canceller) co_return error_reply(canceller.error());
  auto cancelled =
      co_await cancel_upload(routes.context, std::move(canceller->session), std::move(canceller->upload_id));
  if (!cancelled) co_return error_reply(cancelled.error());
  service::Reply reply;
  reply.message.result(http::status::no_content);
  co_return reply;
}

asio::awaitable<service::Reply> complete_upload_route(const UploadRoutes& routes,
                                                      const service::IncomingRequest& request,
                                                      std::string_view raw_id) {
  auto completer = co_await upload_caller(routes, request, raw_id, CsrfCheck::required);
  if (!completer) co_return error_reply(completer.error());
  auto name = co_await complete_upload(routes.context, std::move(completer->session), peer_of(request),
                                       std::move(completer->upload_id));
  if (!name) co_return error_reply(name.error());
  auto body = write_final_name_body(*name);
  if (!body) co_return error_reply(errors::finalize_failed);
  co_return json_reply(http::status::ok, std::move(*body));
}

}  // namespace mirn::api
