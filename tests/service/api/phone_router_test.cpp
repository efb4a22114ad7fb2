/*
 * Tests the route table directly, then sends raw HTTP requests to a running phone router and
 * checks status, error code, headers and whether the connection stays open. The fixture gives
 * every route the same echo handler, so a reply body shows which target and upload id got through.
 * Words in the target make that handler read the body or wait. The test and the router share
 * services_, where cases add sessions and read permit counts. Handlers run on other threads than
 * the test, so what they record is kept behind a mutex or in an atomic.
 */
#include "service/api/phone_router.h"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "assets/stored_data_reader.h"
#include "async/oneshot.h"
#include "service/api/assets/phone_asset_table.h"
#include "service/api/common/route_table.h"
#include "service/api/common/security_headers.h"
#include "service/api/phone_server.h"
#include "service/api/recording_guard_services.h"
#include "service/state/upload_permits.h"
#include "support/http_client.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using mirn::testing::code_of;
using mirn::testing::header_of;
using mirn::testing::HttpClient;
using mirn::testing::ReplyTo;
using mirn::testing::Response;
using testing::MemoryGuardServices;
using testing::PhoneServer;

// Counts every field line of that name. A lookup by name yields a single value and would not show
// that a header was sent twice.
std::size_t header_count(const Response& response, std::string_view name) {
  auto range = response.equal_range(boost::beast::string_view{name.data(), name.size()});
  return static_cast<std::size_t>(std::distance(range.first, range.second));
}

// Both checks are needed: headers appended to those of a handler, instead of replacing them, could
// still show the right value but would give a count of 2.
void expect_security_headers_once(const Response& response) {
  for (const auto& [name, value] : kSecurityHeaders) {
    EXPECT_EQ(header_count(response, name), 1u) << name;
    EXPECT_EQ(header_of(response, name), value) << name;
  }
}

// EXPECT_TRUE does not stop the test, so an unknown name goes on to return an empty string instead
// of dereferencing the missing asset.
std::string stored_file(std::string_view name) {
  auto asset = find_phone_asset(name);
  EXPECT_TRUE(asset.has_value()) << name;
  return asset ? assets::decompress_stored(*asset->data).value() : std::string{};
}

// Selecting by prefix and extension keeps exact asset names out of the tests. An empty result
// means nothing matched, and the caller has to assert against it.
std::string first_asset_under(std::string_view prefix, std::string_view extension) {
  for (const auto& entry : phone_asset_table()) {
    if (entry.name.starts_with(prefix) && entry.name.ends_with(extension)) return std::string{entry.name};
  }
  return {};
}

TEST(RouteTable, PathsMatchExactlyAsReceived) {
  struct Case {
    std::string_view path;
    std::optional<RoutePath> expected;
    std::string_view id;
  };
  // The path is neither decoded nor normalized. In "/api/v1/uploads/a%2Fb" the escaped slash stays
  // part of one id, while the real slash in "a/b/complete" makes an extra segment and matches no
  // route. An empty id, a trailing slash and other letter case match nothing either.
  const Case cases[] = {
      {"/api/v1/auth", RoutePath::auth, ""},
      {"/api/v1/session", RoutePath::session, ""},
      {"/api/v1/session/", std::nullopt, ""},
      {"/API/v1/session", std::nullopt, ""},
      {"/api/v1/uploads", RoutePath::uploads, ""},
      {"/api/v1/uploads/", std::nullopt, ""},
      {"/api/v1/uploads/a%2Fb", RoutePath::upload, "a%2Fb"},
      {"/api/v1/uploads/abc/complete", RoutePath::upload_complete, "abc"},
      {"/api/v1/uploads//complete", std::nullopt, ""},
      {"/api/v1/uploads/abc/other", std::nullopt, ""},
      {"/api/v1/uploads/a/b/complete", std::nullopt, ""},
      {"/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto match = match_route_path(c.path);
    // An assertion, because the lines below dereference c.expected as soon as there is a match.
    ASSERT_EQ(match.has_value(), c.expected.has_value()) << c.path;
    if (!match) continue;
    EXPECT_EQ(match->path, *c.expected) << c.path;
    EXPECT_EQ(match->upload_id, c.id) << c.path;
  }
}

TEST(RouteTable, HeadFallsBackToGetExceptForTheDownload) {
  // The session path has no HEAD route of its own, so it yields the GET route with head_from_get
  // set. The download has its own HEAD route, and the flag stays false.
  auto session = choose_route(RoutePath::session, http::verb::head);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->route, Route::get_session);
  EXPECT_TRUE(session->head_from_get);
  auto download = choose_route(RoutePath::download, http::verb::head);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->route, Route::head_download);
  EXPECT_FALSE(download->head_from_get);
  // The auth path offers no GET, so there is nothing a HEAD could fall back to either.
  EXPECT_FALSE(choose_route(RoutePath::auth, http::verb::get));
  EXPECT_FALSE(choose_route(RoutePath::upload, http::verb::options));
  EXPECT_EQ(body_limit(Route::login), 1'024u);
  EXPECT_EQ(body_limit(Route::create_upload), 32'768u);
  // 8'389'632 is 8 MiB plus 1 KiB: 8'388'608 + 1'024.
  EXPECT_EQ(body_limit(Route::upload_chunk), 8'389'632u);
}

// Handlers that show what reached them: the target, and on request a body
// read under the route's limit, a wait, or a header of their own.
class RouterOverLoopback : public ::testing::Test {
 protected:
  // The handler limit is the product's own unless a case waits for it: a
  // short one ends the plain echo of a busy, starved core with 408.
  explicit RouterOverLoopback(std::chrono::steady_clock::duration handler_time_limit = kHandlerTimeLimit) {
    RouteHandlers handlers;
    // The lambda is not a coroutine itself; it returns the awaitable of answer(), which owns the
    // request as its parameter. Nothing in the running coroutine therefore depends on the lambda
    // object, only on the fixture.
    auto echo = [this](RouteRequest request) -> asio::awaitable<service::Reply> { return answer(std::move(request)); };
    for (auto& handler : handlers.by_route) handler = echo;
    RouterOptions options;
    options.handler_time_limit = handler_time_limit;
    server_ = std::make_unique<PhoneServer>(make_phone_router(services_, std::move(handlers), options), 3);
    // The port is known only once the server exists, so the guard services learn it afterwards,
    // but before any request is sent.
    services_->port = server_->port();
  }

  asio::awaitable<service::Reply> answer(RouteRequest request) {
    const std::string target{request.incoming.header.target()};
    {
      // The lock ends with this block, before the first co_await. A coroutine may resume on
      // another thread, and a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      seen_.push_back(target);
    }
    service::Reply reply;
    reply.message.result(http::status::ok);
    // A value of the handler's own, so that a case can see the router replace it with no-store.
    reply.message.set(http::field::cache_control, "max-age=60");
    std::string body = "target=" + target + " id=" + std::string{request.upload_id};
    // The words are searched for in the whole target, path and query. A new case must not contain
    // "read", "wait" or "slow" by accident, or its echo changes.
    if (target.find("read") != std::string::npos) {
      // The limit comes from the route, not from this handler, so the same code answers 413 at a
      // different size for each route.
      auto read = co_await request.incoming.body.read_all(request.body_limit);
      if (!read) {
        reply.message.result(http::status::payload_too_large);
        co_return reply;
      }
      body += " body=" + std::to_string(read->size());
    }
    if (target.find("wait") != std::string::npos) {
      const auto executor = co_await asio::this_coro::executor;
      asio::steady_timer forever{executor, std::chrono::hours{1}};
      // Counted inside the handler, so a raised count proves that the request has passed the guard
      // and still holds its permits.
      ++waiting_;
      boost::system::error_code ignored;
      // A cancelled wait fills the error code instead of throwing, so the coroutine can still
      // reach its normal reply. The timeout case therefore also shows that the router's own 408
      // wins.
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (target.find("slow") != std::string::npos) {
      const auto executor = co_await asio::this_coro::executor;
      // Three times the 300 ms limit of the short-limit fixture, so a route under that limit
      // cannot finish in time.
      asio::steady_timer slow{executor, std::chrono::milliseconds{900}};
      co_await slow.async_wait(asio::use_awaitable);
    }
    reply.message.body() = std::move(body);
    co_return reply;
  }

  // The extra text must consist of whole header lines, each ending in CRLF, because the blank line
  // that ends the header follows it directly.
  std::string request(std::string_view method, std::string_view target, std::string extra = "") {
    return std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: " + server_->authority() + "\r\n" +
           extra + "\r\n";
  }

  // Scheme, address and port must all equal the server's; GuardRefusalsKeepTheConnectionOpen shows
  // what a difference in one of them does.
  std::string origin() { return "Origin: http://" + server_->authority() + "\r\n"; }

  std::shared_ptr<MemoryGuardServices> services_ = std::make_shared<MemoryGuardServices>();
  std::unique_ptr<PhoneServer> server_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  // Handlers increase it while the test thread polls it without taking mutex_.
  std::atomic<int> waiting_{0};
};

TEST_F(RouterOverLoopback, IndexIsServedWithSecurityHeadersAndClose) {
  const std::string index = stored_file("index.html");
  // Repeated leading slashes and the query do not count, so all four targets give the same bytes.
  for (std::string_view target : {"/", "//", "/index.html", "/?x=1"}) {
    // Each unauthenticated reply closes its connection, so every target needs a client of its own.
    HttpClient client{server_->port()};
    auto response = client.exchange(request("GET", target));
    EXPECT_EQ(response.result_int(), 200) << target;
    EXPECT_EQ(header_of(response, "content-type"), "text/html") << target;
    EXPECT_EQ(response.body(), index) << target;
    EXPECT_EQ(header_of(response, "connection"), "close") << target;
    expect_security_headers_once(response);
  }
}

TEST_F(RouterOverLoopback, HeadKeepsTheLengthOfGet) {
  HttpClient client{server_->port()};
  auto get = client.exchange(request("GET", "/"));
  HttpClient head_client{server_->port()};
  head_client.send(request("HEAD", "/"));
  // A HEAD reply announces a length but sends no body. The client has to be told, or it would wait
  // for bytes that never come.
  auto head = head_client.receive(ReplyTo::head);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(header_of(head, "content-length"), std::to_string(get.body().size()));
  EXPECT_TRUE(head.body().empty());
  EXPECT_TRUE(head_client.closed_by_server()) << "no body bytes may follow a HEAD reply";

  services_->add_session("tok", {"s1", "csrf", asio::ip::make_address("127.0.0.1")});
  HttpClient session_client{server_->port()};
  session_client.send(request("HEAD", "/api/v1/session", "Cookie: mirn_session=tok\r\n"));
  auto session_head = session_client.receive(ReplyTo::head);
  EXPECT_EQ(session_head.result_int(), 200);
  // The echo the GET handler would send is 26 bytes long: 7 for "target=", 15 for the path and 4
  // for " id=". The HEAD reply must announce that length, so the handler really ran and only its
  // body was dropped.
  EXPECT_EQ(header_of(session_head, "content-length"),
            std::to_string(std::string{"target=/api/v1/session id="}.size()));
}

TEST_F(RouterOverLoopback, PageFilesAndFallbackRefusals) {
  const std::string script = first_asset_under("assets/", ".js");
  const std::string style = first_asset_under("assets/", ".css");
  // Without these assertions an empty name would turn the first cases into requests for "/", which
  // answers with the index.
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  struct Case {
    std::string target;
    int status;
    std::string code_or_type;
  };
  // The substr(7) cuts off "assets/", so the third target differs from the first only in its
  // backslash, which counts as a slash here. Letter case and percent escapes do matter.
  // "//api/v1/auth" matches no route, or a GET would get 405; as a page path it loses its leading
  // slashes, falls under "api/" and gets NOT_FOUND. Plain "/api" lacks that slash and counts as a
  // missing page file.
  const Case cases[] = {
      {"/" + script, 200, "text/javascript"},
      {"/" + style, 200, "text/css"},
      {"/assets\\" + script.substr(7), 200, "text/javascript"},
      {"/INDEX.HTML", 404, "MOBILE_ASSETS_MISSING"},
      {"/assets/", 404, "MOBILE_ASSETS_MISSING"},
      {"/index%2Ehtml", 404, "MOBILE_ASSETS_MISSING"},
      {"/api", 404, "MOBILE_ASSETS_MISSING"},
      {"/api/v9/x", 404, "NOT_FOUND"},
      {"//api/v1/auth", 404, "NOT_FOUND"},
      {"/api/v1/session/", 404, "NOT_FOUND"},
      {"/api/v1/uploads/abc/other", 404, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    HttpClient client{server_->port()};
    auto response = client.exchange(request("GET", c.target));
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(header_of(response, "content-type"), c.code_or_type) << c.target;
      // Dropping the leading slash gives the asset name. For the backslash case the table lookup
      // has to accept the backslash as well.
      EXPECT_EQ(response.body(), stored_file(c.target.substr(1))) << c.target;
    } else {
      EXPECT_EQ(code_of(response), c.code_or_type) << c.target;
      EXPECT_EQ(header_of(response, "content-type"), "application/json") << c.target;
    }
    expect_security_headers_once(response);
  }
}

TEST_F(RouterOverLoopback, UnofferedMethodsGet405WithAllow) {
  struct Case {
    std::string method;
    std::string target;
    std::string allow;
  };
  // Where GET is offered, HEAD is listed too, even for the session path, whose HEAD is derived
  // from GET.
  const Case cases[] = {
      {"GET", "/api/v1/auth", "POST"},
      {"OPTIONS", "/api/v1/uploads/abc", "GET,HEAD,PATCH,DELETE"},
      {"GET", "/api/v1/uploads/abc/complete", "POST"},
      {"PUT", "/api/v1/session", "GET,HEAD"},
      {"DELETE", "/api/v1/uploads", "POST"},
  };
  for (const auto& c : cases) {
    HttpClient client{server_->port()};
    // The Origin check comes before the method check, so a PUT or DELETE without this header would
    // get 403 instead of 405.
    auto response = client.exchange(request(c.method, c.target, c.method == "GET" ? "" : origin()));
    EXPECT_EQ(response.result_int(), 405) << c.method << " " << c.target;
    EXPECT_EQ(code_of(response), "METHOD_NOT_ALLOWED");
    EXPECT_EQ(header_of(response, "allow"), c.allow) << c.method << " " << c.target;
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RouterOverLoopback, RoutesReachTheirHandlerWithTheirIdAndReplacedHeaders) {
  HttpClient client{server_->port()};
  auto response = client.exchange(request("GET", "/api/v1/uploads/a%2Fb?x", ""));
  EXPECT_EQ(response.result_int(), 200);
  // The id ends before the query and keeps its escape, while the target arrives exactly as it was
  // sent.
  EXPECT_EQ(response.body(), "target=/api/v1/uploads/a%2Fb?x id=a%2Fb");
  // The handler sets max-age=60, so this value shows that the router overwrites the header.
  EXPECT_EQ(header_of(response, "cache-control"), "no-store");
  expect_security_headers_once(response);
}

TEST_F(RouterOverLoopback, GuardRefusalsKeepTheConnectionOpen) {
  struct Case {
    std::string raw;
    int status;
    std::string code;
  };
  const std::string authority = server_->authority();
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server_->port()) + "\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.01:" + std::to_string(server_->port()) + "\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\nHost: " + authority + ".\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\nHost: " + authority + "\xC3\xA4\r\n\r\n", 421, "HOST_REJECTED"},
      // More than one Host line, whichever comes first, even twice the same.
      {"GET / HTTP/1.1\r\nHost: " + authority + "\r\nHost: localhost\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: " + authority + "\r\n\r\n", 421, "HOST_REJECTED"},
      {"GET / HTTP/1.1\r\nHost: " + authority + "\r\nHost: " + authority + "\r\n\r\n", 421, "HOST_REJECTED"},
      {request("POST", "/api/v1/auth"), 403, "ORIGIN_REJECTED"},
      {request("DELETE", "/api/v1/uploads/x", "Origin: http://" + authority + "/\r\n"), 403, "ORIGIN_REJECTED"},
      {request("PUT", "/", "Origin: https://" + authority + "\r\n"), 403, "ORIGIN_REJECTED"},
      {request("PATCH", "/x", "Origin: http://127.0.0.1:1\r\n"), 403, "ORIGIN_REJECTED"},
  };
  // One client sends all cases in a row, so each exchange also proves that the refusal before it
  // left the connection usable.
  HttpClient client{server_->port()};
  for (const auto& c : cases) {
    auto response = client.exchange(c.raw);
    EXPECT_EQ(response.result_int(), c.status) << c.raw;
    EXPECT_EQ(code_of(response), c.code) << c.raw;
    // HTTP/1.1 connections persist by default, so a kept connection needs no Connection header.
    EXPECT_EQ(header_of(response, "connection"), "<none>") << c.raw;
    expect_security_headers_once(response);
  }
  EXPECT_TRUE(seen_.empty());
  // The same connection still serves.
  EXPECT_EQ(client.exchange(request("GET", "/api/v1/session")).result_int(), 200);
}

TEST_F(RouterOverLoopback, RefusedBodyBytesAreNeverReadAsARequest) {
  // A complete, valid request is used as the body of a POST that is refused for its missing
  // Origin. If the router left those bytes unread and went on parsing, it would answer them as a
  // second request.
  const std::string smuggled = request("GET", "/api/v1/session?smuggled");
  const std::string refused =
      "POST /api/v1/auth HTTP/1.1\r\nHost: " + server_->authority() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
      smuggled;
  HttpClient client{server_->port()};
  // Both requests go out in one write, so the real one stands directly behind the refused body.
  // The router has to skip exactly Content-Length bytes to find its start.
  client.send(refused + request("GET", "/api/v1/session?real"));
  EXPECT_EQ(code_of(client.receive()), "ORIGIN_REJECTED");
  auto next = client.receive();
  EXPECT_EQ(next.body(), "target=/api/v1/session?real id=");
  std::lock_guard lock(mutex_);
  // Comparing the whole list also catches a handler call whose reply the client never read.
  EXPECT_EQ(seen_, std::vector<std::string>{"/api/v1/session?real"});
}

TEST_F(RouterOverLoopback, LoginBodyLimitIsTheRoutesOwn) {
  // Uses a new connection per call, since these replies are unauthenticated and close it.
  auto post = [&](std::size_t size) {
    HttpClient client{server_->port()};
    return client.exchange("POST /api/v1/auth?read HTTP/1.1\r\nHost: " + server_->authority() + "\r\n" + origin() +
                           "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x'));
  };
  // The limit is inclusive: 1024 bytes are read in full, and one byte more gives 413.
  EXPECT_EQ(post(1'024).body(), "target=/api/v1/auth?read id= body=1024");
  EXPECT_EQ(post(1'025).result_int(), 413);
}

// A handler limit short enough for a case to wait it out.
class RouterWithAShortHandlerLimit : public RouterOverLoopback {
 protected:
  // The limit is passed through the constructor because the base class builds the router and
  // starts the server there.
  RouterWithAShortHandlerLimit() : RouterOverLoopback(std::chrono::milliseconds{300}) {}
};

TEST_F(RouterWithAShortHandlerLimit, SlowHandlersGetTheTimeoutExceptCompletion) {
  HttpClient client{server_->port()};
  // The handler waits on a timer of one hour, so only the handler limit can produce this reply.
  auto timed_out = client.exchange(request("GET", "/api/v1/session?wait"));
  EXPECT_EQ(timed_out.result_int(), 408);
  EXPECT_EQ(code_of(timed_out), "REQUEST_TIMEOUT");
  EXPECT_EQ(header_of(timed_out, "connection"), "close");
  expect_security_headers_once(timed_out);

  HttpClient completing{server_->port()};
  // The handler takes 900 ms against a limit of 300 ms and still answers 200, so completing an
  // upload is not cut off.
  auto completed = completing.exchange(request("POST", "/api/v1/uploads/u1/complete?slow", origin()));
  EXPECT_EQ(completed.result_int(), 200);
}

TEST_F(RouterOverLoopback, NinthConcurrentRequestOfOneAddressIsRefused) {
  // Holding the clients here keeps their connections open, and with them the eight requests in
  // progress.
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<HttpClient>(server_->port()));
    // Sent without receiving, because no reply comes while the handler waits. Having sent a
    // request does not mean it holds a permit yet, so the loop below waits until eight handlers
    // have counted themselves.
    waiting.back()->send(request("GET", "/api/v1/session?wait"));
  }
  while (waiting_.load() < 8) std::this_thread::yield();
  HttpClient ninth{server_->port()};
  auto refused = ninth.exchange(request("GET", "/api/v1/session"));
  EXPECT_EQ(refused.result_int(), 429);
  EXPECT_EQ(code_of(refused), "REQUEST_LIMIT");
  // Refused by the address semaphore: the service-wide and the kind permits
  // went back at once.
  EXPECT_EQ(services_->all->available_permits(), service::limit_sizes::requests - 8);
  EXPECT_EQ(services_->unauthenticated->available_permits(), service::limit_sizes::anonymous_requests - 8);
}

TEST_F(RouterOverLoopback, ChunkAdmissionChecksInOrder) {
  services_->add_session("tok", {"s1", "csrf-token", asio::ip::make_address("127.0.0.1")});
  // This session belongs to another address than the one the test client connects from, so its
  // cookie is known but not valid here.
  services_->add_session("far", {"s2", "csrf-token", asio::ip::make_address("10.0.0.9")});
  struct Case {
    std::string target;
    std::string headers;
    std::string code;
  };
  // Each case passes the checks of the one before it and fails the next: cookie, address of the
  // session, CSRF token, then id. The token "csrf-token!" begins with the right value, so a
  // comparison of the prefix alone would wrongly let it through.
  const Case cases[] = {
      {"/api/v1/uploads/u1", "", "AUTH_REQUIRED"},
      {"/api/v1/uploads/u1", "Cookie: mirn_session=far\r\n", "SESSION_INVALID"},
      {"/api/v1/uploads/u1", "Cookie: mirn_session=tok\r\n", "CSRF_INVALID"},
      {"/api/v1/uploads/u1", "Cookie: mirn_session=tok\r\nx-mirn-csrf: csrf-token!\r\n", "CSRF_INVALID"},
      {"/api/v1/uploads/", "Cookie: mirn_session=tok\r\nx-mirn-csrf: csrf-token\r\n", "UPLOAD_ID_INVALID"},
      {"/api/v1/uploads/a/complete", "Cookie: mirn_session=tok\r\nx-mirn-csrf: csrf-token\r\n", "UPLOAD_ID_INVALID"},
  };
  for (const auto& c : cases) {
    HttpClient client{server_->port()};
    auto response = client.exchange(request("PATCH", c.target, origin() + c.headers));
    EXPECT_EQ(code_of(response), c.code) << c.target << " " << c.headers;
  }
  HttpClient admitted{server_->port()};
  // The id "u%41" is recorded as it was sent and is not decoded to "uA".
  auto response = admitted.exchange(
      request("PATCH", "/api/v1/uploads/u%41", origin() + "Cookie: mirn_session=tok\r\nx-mirn-csrf: csrf-token\r\n"));
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(services_->admitted_ids, std::vector<std::string>{"u%41"});
  EXPECT_EQ(header_of(response, "connection"), "<none>") << "an authenticated request keeps its connection";
}

// Which answer wins for a request line: the guard's own refusals, the chunk
// admission of every PATCH under "/api/v1/uploads/" (an id the route table
// has no route for included), the 405 of a known path, the phone page for
// any other path, and the handler. Refusals the guard answers itself keep
// the connection; the rest of the unauthenticated replies close it.
TEST_F(RouterOverLoopback, EachRequestLineGetsTheAnswerOfItsFirstFailingStep) {
  services_->add_session("tok", {"s1", "csrf-token", asio::ip::make_address("127.0.0.1")});
  services_->add_session("far", {"s2", "csrf-token", asio::ip::make_address("10.0.0.9")});
  const std::string session = "Cookie: mirn_session=tok\r\n";
  const std::string csrf = session + "x-mirn-csrf: csrf-token\r\n";
  // plain and no_origin both send no Origin header. They differ only for the reader: plain marks
  // methods that need none, no_origin the case that must be refused for lacking it.
  enum class Sent { plain, origin, no_origin };
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
    int status;
    std::string code;  // or the handler's echo
    // True if the reply must carry "Connection: close", false if the connection stays open.
    bool closes;
    Sent sent = Sent::origin;
  };
  // The trailing slash decides between two steps: PATCH on "/api/v1/uploads" is a known path with
  // a wrong method and gets 405, while "/api/v1/uploads/" falls under the chunk prefix and gets
  // 401 without a cookie. A valid session keeps the connection open even for 404 and 405, as the
  // cases with the csrf headers show.
  const Case cases[] = {
      // Unknown paths: the phone page for every method, the api/ refusal of its own.
      {"GET", "/nope", "", 404, "MOBILE_ASSETS_MISSING", true, Sent::plain},
      {"GET", "/api/v1/nope", csrf, 404, "NOT_FOUND", false, Sent::plain},
      {"PATCH", "/api/v1/nope", "", 404, "NOT_FOUND", true},
      {"OPTIONS", "/api/v1/uploads/", "", 404, "NOT_FOUND", true, Sent::plain},
      {"DELETE", "/api/v1/uploads/", "", 404, "NOT_FOUND", true},
      {"GET", "/api/v1/uploads/a/b", "", 404, "NOT_FOUND", true, Sent::plain},
      {"POST", "/api/v1/uploads//complete", "", 404, "NOT_FOUND", true},
      // Known paths with a method they do not offer, unauthenticated or not.
      {"PATCH", "/api/v1/uploads", "", 405, "METHOD_NOT_ALLOWED", true},
      {"POST", "/api/v1/uploads/u1", "", 405, "METHOD_NOT_ALLOWED", true},
      {"GET", "/api/v1/auth", csrf, 405, "METHOD_NOT_ALLOWED", false, Sent::plain},
      {"PUT", "/api/v1/uploads/u1/complete", "", 405, "METHOD_NOT_ALLOWED", true},
      // The Origin comes before the chunk admission.
      {"PATCH", "/api/v1/uploads/u1", csrf, 403, "ORIGIN_REJECTED", false, Sent::no_origin},
      // Every PATCH under the prefix is a chunk, whatever the route table
      // makes of its path: the session checks first, then the id.
      {"PATCH", "/api/v1/uploads/", "", 401, "AUTH_REQUIRED", false},
      {"PATCH", "/api/v1/uploads/u1/complete", "", 401, "AUTH_REQUIRED", false},
      {"PATCH", "/api/v1/uploads/a/b", "Cookie: mirn_session=far\r\n", 401, "SESSION_INVALID", false},
      {"PATCH", "/api/v1/uploads/a/b", session, 403, "CSRF_INVALID", false},
      {"PATCH", "/api/v1/uploads/u1/complete", csrf, 400, "UPLOAD_ID_INVALID", false},
      {"PATCH", "/api/v1/uploads//complete", csrf, 400, "UPLOAD_ID_INVALID", false},
      {"PATCH", "/api/v1/uploads/?x", csrf, 400, "UPLOAD_ID_INVALID", false},
      // Admitted, and handed to the handlers with their id.
      {"PATCH", "/api/v1/uploads/u1?x/y", csrf, 200, "target=/api/v1/uploads/u1?x/y id=u1", false},
      {"POST", "/api/v1/uploads/u1/complete", "", 200, "target=/api/v1/uploads/u1/complete id=u1", true},
      {"DELETE", "/api/v1/uploads/u%2F1", csrf, 200, "target=/api/v1/uploads/u%2F1 id=u%2F1", false},
      {"HEAD", "/api/v1/downloads", "", 200, "", true, Sent::plain},
  };
  for (const auto& c : cases) {
    const std::string line = c.method + " " + c.target + " " + c.headers;
    // Many of these replies close the connection, so no case may rely on that of another.
    HttpClient client{server_->port()};
    const std::string extra = (c.sent == Sent::origin ? origin() : "") + c.headers;
    const auto reply_to = c.method == "HEAD" ? ReplyTo::head : ReplyTo::other;
    auto response = client.exchange(request(c.method, c.target, extra), reply_to);
    EXPECT_EQ(response.result_int(), c.status) << line;
    // A 200 is compared by its echo, a refusal by its error code. The HEAD case expects an empty
    // string because its reply has no body.
    EXPECT_EQ(c.status == 200 ? response.body() : code_of(response), c.code) << line;
    EXPECT_EQ(header_of(response, "connection") == "close", c.closes) << line;
    expect_security_headers_once(response);
  }
  // Only one PATCH passes every check. Its target is "u1?x/y", and the slash in the query does not
  // make the id invalid.
  EXPECT_EQ(services_->admitted_ids, std::vector<std::string>{"u1"});
}

// The chunk permit the guard admits reaches the chunk handler once and goes
// back with its last holder: a chunk task that outlives the request still
// holds both units after the reply.
TEST_F(RouterOverLoopback, AdmittedChunkPermitReturnsWithItsLastHolder) {
  // With a single unit in each semaphore, one held permit shows as 0 and its return as 1.
  services_->chunk_writes = async::Semaphore::create(1);
  services_->chunk_gate = async::Semaphore::create(1);
  services_->add_session("tok", {"s1", "csrf-token", asio::ip::make_address("127.0.0.1")});
  std::mutex kept_mutex;
  service::UploadChunkPermit kept;
  RouteHandlers handlers;
  // Only the chunk route gets a handler here, so this case must not send requests for other
  // routes.
  handlers[Route::upload_chunk] = [&kept_mutex, &kept](RouteRequest request) -> asio::awaitable<service::Reply> {
    {
      std::lock_guard lock(kept_mutex);
      // Copying the permit adds an owner that outlives the request, as a chunk task still writing
      // would.
      kept = request.chunk.permit;
    }
    service::Reply reply;
    reply.message.result(http::status::ok);
    co_return reply;
  };
  server_ = std::make_unique<PhoneServer>(make_phone_router(services_, std::move(handlers)), 3);
  // The new server has a port of its own, and the guard must know it before the request below
  // names it in Host and Origin.
  services_->port = server_->port();

  HttpClient client{server_->port()};
  auto response = client.exchange(
      request("PATCH", "/api/v1/uploads/u1", origin() + "Cookie: mirn_session=tok\r\nx-mirn-csrf: csrf-token\r\n"));
  ASSERT_EQ(response.result_int(), 200);
  std::lock_guard lock(kept_mutex);
  ASSERT_TRUE(kept);
  // By the time the reply has arrived, the request and the guard have let go of their copies, so
  // the one kept here is the last.
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(services_->chunk_writes->available_permits(), 0u);
  EXPECT_EQ(services_->chunk_gate->available_permits(), 0u) << "a second chunk of the upload would be admitted";
  // Dropping the last owner returns both units together.
  kept.reset();
  EXPECT_EQ(services_->chunk_writes->available_permits(), 1u);
  EXPECT_EQ(services_->chunk_gate->available_permits(), 1u);
}

TEST_F(RouterOverLoopback, SessionFromAnotherAddressCountsAsUnauthenticated) {
  services_->add_session("far", {"s2", "c", asio::ip::make_address("10.0.0.9")});
  HttpClient client{server_->port()};
  auto response = client.exchange(request("GET", "/api/v1/session", "Cookie: mirn_session=far\r\n"));
  // A session is not required to reach this handler, so the foreign cookie does not cause a
  // refusal as it does for a chunk. It only fails to count as a login, which shows in the closed
  // connection.
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(header_of(response, "connection"), "close");
}

}  // namespace
}  // namespace mirn::api
