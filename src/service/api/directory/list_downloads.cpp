#include "service/api/directory/list_downloads.h"

#include <boost/beast/http/field.hpp>

#include "async/blocking_call.h"
#include "common/ids.h"
#include "common/saturating.h"
#include "common/text.h"
#include "service/api/common/api_error_response.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/form_urlencoded.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/common/request_readers.h"
#include "service/api/directory/cursor_page_reader.h"
#include "service/api/directory/share_folder_reader.h"
#include "service/state/limits.h"
#include "service/state/sessions/cursor_store.h"
#include "service/state/sessions/directory_cursor.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::size_t kCursorTokenBytes = 24;

using ReaderResult = std::expected<std::unique_ptr<DirectoryReader>, ApiError>;
using PageResult = std::expected<service::CursorPage, ApiError>;

ApiError refusal_error(service::CursorRefusal refusal) {
  switch (refusal) {
    case service::CursorRefusal::invalid:
      return errors::session_invalid;
    case service::CursorRefusal::capacity:
      return errors::directory_cursor_limit_capacity;
    case service::CursorRefusal::session:
      return errors::directory_cursor_limit_session;
    case service::CursorRefusal::address:
      break;
  }
  return errors::directory_cursor_limit_address;
}

// The jobs own their permits and give them back as their last step, before
// the waiting request resumes: it takes them again at once for the page.
void release(service::DirectoryPagePermits& permits) {
  permits.session.release();
  permits.address.release();
  permits.page.release();
}

[[nodiscard]] asio::awaitable<ReaderResult> open_folder(const ListingRoutes& routes, std::string path,
                                                        service::DirectoryPagePermits permits) {
  auto job = [anchor = *routes.service->download_anchor, path = std::move(path),
              permits = std::move(permits)]() mutable -> ReaderResult {
    auto reader = open_shared_folder(anchor, path);
    release(permits);
    return reader;
  };
  co_return co_await async::run_blocking(routes.blocking_pool, std::move(job),
                                         ApiError(errors::directory_open_task_failed));
}

[[nodiscard]] asio::awaitable<PageResult> read_page(const ListingRoutes& routes,
                                                    std::shared_ptr<service::DirectoryCursor> cursor,
                                                    std::uint64_t page, service::DirectoryPagePermits permits) {
  auto job = [cursor = std::move(cursor), page, clock = routes.service->clock,
              permits = std::move(permits)]() mutable -> PageResult {
    PageResult read = read_cursor_page(*cursor, page, clock->monotonic_now());
    release(permits);
    return read;
  };
  co_return co_await async::run_blocking(routes.blocking_pool, std::move(job),
                                         ApiError(errors::directory_page_task_failed));
}

struct OpenCursor {
  std::string token;
  std::shared_ptr<service::DirectoryCursor> cursor;
  bool created_here = false;
};

[[nodiscard]] asio::awaitable<std::expected<OpenCursor, ApiError>> start_listing(const ListingRoutes& routes,
                                                                                 const service::SessionRecord& session,
                                                                                 asio::ip::address client,
                                                                                 std::string path, std::string search) {
  service::ServiceState& state = *routes.service;
  auto permits = co_await service::acquire_cursor_permits(state, client, session.id);
  if (!permits) co_return std::unexpected(errors::directory_limit);
  auto reader = co_await open_folder(routes, path, std::move(*permits));
  if (!reader) co_return std::unexpected(reader.error());

  auto cursor = std::make_shared<service::DirectoryCursor>(session.id, session.client_address, path, std::move(search),
                                                           std::make_unique<FolderPageSource>(std::move(*reader)),
                                                           state.clock->monotonic_now());
  std::string token = random_token(kCursorTokenBytes);
  auto registered = co_await service::register_cursor(state, session.token, session.id, client, token, cursor);
  if (!registered) co_return std::unexpected(refusal_error(registered.error()));
  co_return OpenCursor{std::move(token), std::move(cursor), true};
}

[[nodiscard]] asio::awaitable<std::expected<OpenCursor, ApiError>> continue_listing(
    const ListingRoutes& routes, const service::SessionRecord& session, std::string token, std::string path,
    std::string search) {
  auto cursor = co_await service::find_cursor(*routes.service, token, session.id, std::move(path), std::move(search),
                                              routes.blocking_pool);
  if (!cursor) co_return std::unexpected(errors::cursor_invalid);
  co_return OpenCursor{std::move(token), std::move(*cursor), false};
}

}  // namespace

asio::awaitable<std::expected<DirectoryPage, ApiError>> list_directory(const ListingRoutes& routes,
                                                                       asio::ip::address client,
                                                                       const http::fields& headers,
                                                                       std::expected<ListingQuery, ApiError> query) {
  if (!query) co_return std::unexpected(query.error());
  auto session = co_await routes.require_session(headers, client);
  if (!session) co_return std::unexpected(session.error());
  service::ServiceState& state = *routes.service;
  if (!state.download_root || !state.download_anchor) co_return std::unexpected(errors::download_disabled);

  std::string search = text::to_lower_full(query->q.value_or(std::string{}));
  const std::uint64_t page = query->page.value_or(0);
  std::expected<OpenCursor, ApiError> open = std::unexpected(errors::cursor_invalid);
  if (!query->cursor) {
    if (page != 0) co_return std::unexpected(errors::cursor_page_not_zero);
    open = co_await start_listing(routes, *session, client, query->path, search);
  } else {
    if (!query->page) co_return std::unexpected(errors::cursor_page_required);
    open = co_await continue_listing(routes, *session, *query->cursor, query->path, search);
  }
  if (!open) co_return std::unexpected(open.error());

  auto permits = co_await service::acquire_cursor_permits(state, client, session->id);
  if (!permits) {
    if (open->created_here) co_await service::remove_cursor(state, open->token);
    co_return std::unexpected(errors::directory_limit);
  }
  auto read = co_await read_page(routes, open->cursor, page, std::move(*permits));
  if (!read) co_return std::unexpected(read.error());
  auto valid = co_await routes.session_still_valid(*session);
  if (!valid) co_return std::unexpected(valid.error());

  DirectoryPage reply{query->path, std::move(search), std::move(read->entries), std::nullopt, std::nullopt};
  if (!read->finished) {
    reply.next_cursor = open->token;
    reply.next_page = saturating_add(page, 1);
  }
  co_return reply;
}

asio::awaitable<service::Reply> list_downloads(const ListingRoutes& routes, const service::IncomingRequest& request) {
  std::expected<ListingQuery, ApiError> query = std::unexpected(errors::listing_query_invalid);
  if (auto parsed = read_listing_query(query_of_target(request.header.target()))) query = std::move(*parsed);
  auto page = co_await list_directory(routes, request.attributes.peer.address(), request.header, std::move(query));

  service::Reply reply;
  if (!page) {
    reply.message = api_error_response(page.error());
    co_return reply;
  }
  auto body = write_directory_page_body(*page);
  if (!body) {
    reply.message = api_error_response(errors::directory_page_task_failed);
    co_return reply;
  }
  reply.message.result(http::status::ok);
  reply.message.set(http::field::content_type, "application/json");
  reply.message.body() = std::move(*body);
  co_return reply;
}

}  // namespace mirn::api
