#include "service/api/download/download_routes.h"

#include <string>
#include <utility>
#include <variant>

#include <boost/beast/http/field.hpp>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/form_urlencoded.h"
#include "service/api/common/header_lookup.h"
#include "service/api/common/reply.h"
#include "service/api/common/request_readers.h"
#include "service/api/download/byte_range.h"
#include "service/api/download/download_admission.h"
#include "service/api/download/download_body.h"
#include "service/api/download/download_headers.h"
#include "service/api/download/open_download_file.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

service::Reply head_reply(const ByteRange& range, std::uint64_t size, std::string_view display_name) {
  service::Reply reply;
  reply.message.result(range.partial ? http::status::partial_content : http::status::ok);
  download_headers(reply.message.base(), display_name, size, range);
  return reply;
}

// The steps both methods share: query, session, share, path check and open,
// and the session re-check.
struct OpenedRequest {
  service::SessionRecord session;
  OpenedDownload opened;
};

[[nodiscard]] asio::awaitable<std::expected<OpenedRequest, ApiError>> open_for_request(
    const DownloadRoutes& routes, const service::IncomingRequest& request) {
  const auto query = read_download_query(query_of_target(request.header.target()));
  if (!query) co_return std::unexpected(errors::download_query_invalid);
  const asio::ip::address client = request.attributes.peer.address();
  auto session = co_await routes.require_session(request.header, client);
  if (!session) co_return std::unexpected(session.error());
  const service::ServiceState& state = *routes.service;
  if (!state.download_root) co_return std::unexpected(errors::download_disabled);

  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // brace-initialised temporaries twice.
  PathCheckLimits limits{state.limits.path_check_permits, routes.service->limits.path_check_permits_by_address};
  auto opened =
      co_await open_requested_file(state.download_anchor, query->path, std::move(limits), client, routes.blocking_pool);
  if (!opened) co_return std::unexpected(opened.error());
  auto valid = co_await routes.session_still_valid(*session);
  if (!valid) co_return std::unexpected(valid.error());
  co_return OpenedRequest{std::move(*session), std::move(*opened)};
}

// The file both methods ask for and the span of it they name; or the
// whole reply already, where the request was refused or the file is empty
// (its header alone answers it).
struct RequestedSpan {
  OpenedRequest opened;
  std::uint64_t size = 0;
  std::string display_name;
  ByteRange range;
};

[[nodiscard]] asio::awaitable<std::variant<service::Reply, RequestedSpan>> requested_span(
    const DownloadRoutes& routes, const service::IncomingRequest& request) {
  auto opened = co_await open_for_request(routes, request);
  if (!opened) co_return error_reply(opened.error());
  const std::uint64_t size = opened->opened.size;
  std::string display_name = download_display_name(opened->opened.path);
  if (size == 0) co_return head_reply(ByteRange{0, 0, false}, 0, display_name);
  const auto range = parse_range(first_header(request.header, http::field::range), size);
  if (!range) co_return error_reply(range.error());
  co_return RequestedSpan{
      .opened = std::move(*opened), .size = size, .display_name = std::move(display_name), .range = *range};
}

}  // namespace

asio::awaitable<service::Reply> download_file(const DownloadRoutes& routes, const service::IncomingRequest& request) {
  auto asked = co_await requested_span(routes, request);
  if (auto* answered = std::get_if<service::Reply>(&asked)) co_return std::move(*answered);
  auto& span = std::get<RequestedSpan>(asked);

  auto guard = co_await admit_download(routes.service, span.opened.session.id, span.display_name, span.range.length(),
                                       request.attributes.peer.address());
  if (!guard) co_return error_reply(guard.error());
  auto valid = co_await routes.session_still_valid(span.opened.session);
  if (!valid) {
    co_await guard->finish(DownloadEnd::cancelled);
    co_return error_reply(valid.error());
  }
  // Reads are positioned at the span's offsets, so there is no read
  // position to move and no seek that could fail.
  service::Reply reply = head_reply(span.range, span.size, span.display_name);
  reply.stream = std::make_unique<DownloadBody>(std::move(*guard), std::move(span.opened.opened.file), span.range.start,
                                                span.range.length(), routes.blocking_pool, routes.service->clock);
  co_return reply;
}

asio::awaitable<service::Reply> head_download(const DownloadRoutes& routes, const service::IncomingRequest& request) {
  auto asked = co_await requested_span(routes, request);
  if (auto* answered = std::get_if<service::Reply>(&asked)) co_return std::move(*answered);
  const auto& span = std::get<RequestedSpan>(asked);
  co_return head_reply(span.range, span.size, span.display_name);
}

}  // namespace mirn::api
