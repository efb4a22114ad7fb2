// Login, the session check and the guard's view of sessions and uploads on
// a real ServiceState with a manual clock. The HTTP flows themselves are
// covered against the real server in tests/integration.

#include "service/api/auth/auth_handlers.h"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/guarded_testing.h"
#include "service/api/auth/session_check.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/service_guard_services.h"
#include "service/state/test_service.h"

namespace mirn::api {

using async::testing::held;
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using service::testing::make_test_service;
using service::testing::run_async;

// A request body served from a string, so that handlers run without a connection. Both reads
// compare the whole size with the limit before they hand out a byte: 1,025 bytes against a limit
// of 1,024 fail on the first read.
class InMemoryBody final : public service::RequestBody {
 public:
  explicit InMemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> declared_length() const override { return bytes_.size(); }
  [[nodiscard]] asio::awaitable<std::expected<std::string, boost::system::error_code>> read_all(
      std::uint64_t limit) override {
    if (bytes_.size() > limit) co_return std::unexpected(make_error_code(http::error::body_limit));
    co_return bytes_;
  }
  [[nodiscard]] asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_piece(
      std::span<char> into, std::uint64_t limit) override {
    if (bytes_.size() > limit) co_return std::unexpected(make_error_code(http::error::body_limit));
    // handed_out_ never passes the size, so the subtraction cannot wrap. Ten bytes read through a
    // span of four come as 4, 4, 2 and then 0, which marks the end.
    const std::size_t count = std::min(into.size(), bytes_.size() - handed_out_);
    std::copy_n(bytes_.data() + handed_out_, count, into.data());
    handed_out_ += count;
    co_return count;
  }

 private:
  std::string bytes_;
  std::size_t handed_out_ = 0;
};

// One login request from `client`, handled directly.
struct LoginCall {
  // The order of these members matters: incoming is built from header and body, so both must exist
  // before it. It refers to them rather than holding copies, which is why the constructor and the
  // tests can still change header afterwards.
  service::RequestHeader header;
  InMemoryBody body;
  service::IncomingRequest incoming;

  // Without a user agent the header is left out altogether, which is a different case from an
  // empty one.
  LoginCall(std::string json, std::string client, std::optional<std::string> user_agent = "Mozilla/5.0 (Android)")
      : body(std::move(json)),
        incoming{header, body, service::RequestAttributes{{asio::ip::make_address(client), 40000}, nullptr}} {
    header.method(http::verb::post);
    header.target("/api/v1/auth");
    header.set(http::field::content_type, "application/json");
    if (user_agent) header.set(http::field::user_agent, *user_agent);
  }
};

// A missing device name is sent as an explicit JSON null; the key is there in either case.
std::string login_body(std::string_view code, std::optional<std::string> device = std::nullopt) {
  nlohmann::json body{{"code", code}, {"deviceName", device ? nlohmann::json(*device) : nlohmann::json(nullptr)}};
  return body.dump();
}

struct Outcome {
  int status;
  std::string code;
};

// Parsing runs with exceptions off: the empty body of a 204 gives a discarded value, which is no
// object, so its code becomes the empty string.
Outcome outcome_of(const service::Reply& reply) {
  auto body = nlohmann::json::parse(reply.message.body(), nullptr, false);
  return {static_cast<int>(reply.message.result_int()), body.is_object() ? body.value("code", "") : ""};
}

// Each test gets a fixture, and so a service state, of its own. test_ is declared after pool_ and
// is therefore destroyed before it.
class AuthHandlers : public ::testing::Test {
 protected:
  // Reads the access code from the state just before the call, so the outcome depends on the
  // address, the device name, the user agent and the sessions already there. The call object lives
  // until run_async has returned, as the request refers into it.
  Outcome log_in(std::string client, std::optional<std::string> device = std::nullopt,
                 std::optional<std::string> user_agent = "Mozilla/5.0 (Android)") {
    LoginCall call{login_body(service::current_access_code(*test_.state), std::move(device)), std::move(client),
                   user_agent};
    auto reply = run_async(login(context(), RouteRequest{call.incoming, 1'024, {}, {}}));
    return outcome_of(reply);
  }

  // Returns copies, which stay as they were when later calls refresh or remove the sessions.
  std::vector<service::SessionRecord> sessions() {
    std::vector<service::SessionRecord> all;
    for (const auto& [token, record] : *held(test_.state->sessions)) all.push_back(record);
    return all;
  }

  SessionContext context() { return SessionContext{test_.state, pool_.get_executor()}; }

  boost::asio::thread_pool pool_{2};
  service::testing::TestService test_ = make_test_service();
};

TEST_F(AuthHandlers, LoginStoresTheSessionItAnnounces) {
  EXPECT_EQ(log_in("127.0.0.5", "  Telefon  ").status, 204);
  auto stored = sessions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].token.size(), 43u);
  EXPECT_EQ(stored[0].csrf_token.size(), 32u);
  EXPECT_EQ(stored[0].device_name, "Telefon");
  // The clock is manual and stands still during the login, so both times are exactly equal.
  EXPECT_EQ(stored[0].created_at, stored[0].last_activity_at);
  EXPECT_EQ(stored[0].client_address, asio::ip::make_address("127.0.0.5"));
  // The expected report is built from the stored record, so what is announced must agree with what
  // is kept. Comparing the whole list also shows that the login caused no second report.
  const mirn::testing::ServiceReport announced =
      service::SessionChange{service::SessionUpsert{test_.state->service_id, service::session_view(stored[0])}};
  EXPECT_EQ(test_.observer->reports(), std::vector{announced});
}

TEST_F(AuthHandlers, DeviceNamesAndUserAgents) {
  EXPECT_EQ(log_in("127.0.0.5", std::string(64, 'a')).status, 204);
  EXPECT_EQ(log_in("127.0.0.6", std::string(65, 'a')).code, "DEVICE_NAME_INVALID");
  EXPECT_EQ(log_in("127.0.0.6", "   ").status, 204);
  EXPECT_EQ(log_in("127.0.0.7", std::nullopt, std::nullopt).status, 204);
  EXPECT_EQ(log_in("127.0.0.8", std::nullopt, "Mozilla\x7F").status, 204);
  // Five logins were tried and the name of 65 characters was refused, which leaves four sessions.
  // Only the one with 64 characters has a name, as blanks count as none: three unnamed. The
  // missing user agent and the one with a control character make the two unknown browsers.
  int unnamed = 0;
  int unknown_browser = 0;
  for (const auto& session : sessions()) {
    if (!session.device_name) ++unnamed;
    if (session.client_name == "Unbekannter Browser") ++unknown_browser;
  }
  EXPECT_EQ(sessions().size(), 4u);
  EXPECT_EQ(unnamed, 3);
  EXPECT_EQ(unknown_browser, 2);
}

TEST_F(AuthHandlers, SessionLimitsPerAddressAndInAll) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log_in("127.0.0.9").status, 204);
  EXPECT_EQ(log_in("127.0.0.9").code, "SESSION_CLIENT_LIMIT");
  // i / 4 runs from 1 to 31, so each of these addresses gets exactly four sessions, the most one
  // may have. With the four from above that makes 4 + 124 = 128.
  for (int i = 4; i < 128; ++i) ASSERT_EQ(log_in("127.0.1." + std::to_string(i / 4)).status, 204) << i;
  // This address has no session yet, so the refusal can only come from the limit on all sessions.
  EXPECT_EQ(log_in("127.0.9.9").code, "SESSION_CAPACITY");
  // Expired sessions are swept first and free their places.
  test_.clock->advance(std::chrono::seconds{22'500});
  EXPECT_EQ(log_in("127.0.9.9").status, 204);
  EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(AuthHandlers, WrongCodesAndBodies) {
  struct Case {
    std::string body;
    std::string content_type;
    Outcome expected;
  };
  // The cases also fix which check comes first. The text/plain body carries a wrong code, yet
  // answers 415 and not 401; the 1,025 spaces are no JSON either, yet answer 413 and not 400. JSON
  // of the wrong shape gives 422, text that is no JSON gives 400.
  const Case cases[] = {
      {login_body("1234567"), "application/json", {401, "CODE_INVALID"}},
      {login_body("abcdefgh"), "application/json", {401, "CODE_INVALID"}},
      {R"({"code":1})", "application/json", {422, "AUTH_BODY_INVALID"}},
      {"", "application/json", {400, "AUTH_BODY_INVALID"}},
      {login_body("1"), "text/plain", {415, "AUTH_BODY_INVALID"}},
      {std::string(1'025, ' '), "application/json", {413, "AUTH_BODY_INVALID"}},
  };
  for (const auto& c : cases) {
    LoginCall call{c.body, "127.0.0.3"};
    // Replaces the application/json set by the constructor; the request sees it because it refers
    // to this header.
    call.header.set(http::field::content_type, c.content_type);
    auto outcome = outcome_of(run_async(login(context(), RouteRequest{call.incoming, 1'024, {}, {}})));
    EXPECT_EQ(outcome.status, c.expected.status) << c.body;
    EXPECT_EQ(outcome.code, c.expected.code) << c.body;
  }
}

// Starts each test with one live session for 127.0.0.5. session_ is a copy taken right after the
// login: it keeps the token and ids but does not follow later changes in the state.
class SessionChecks : public AuthHandlers {
 protected:
  SessionChecks() {
    EXPECT_EQ(log_in("127.0.0.5").status, 204);
    session_ = sessions().front();
  }

  // An empty cookie or an absent csrf_header sends no such header at all, which is how the tests
  // reach the errors for missing headers.
  [[nodiscard]] std::expected<service::SessionRecord, ApiError> check(
      std::string cookie, std::string client, CsrfCheck csrf, std::optional<std::string> csrf_header = std::nullopt) {
    http::fields headers;
    if (!cookie.empty()) headers.set(http::field::cookie, cookie);
    if (csrf_header) headers.set("x-mirn-csrf", *csrf_header);
    return run_async(require_session(context(), headers, asio::ip::make_address(client), csrf));
  }

  // The session cookie stands between two others, so the check has to pick it out of a list.
  std::string cookie() const { return "a=1; mirn_session=" + session_.token + "; b=2"; }

  service::SessionRecord session_;
};

TEST_F(SessionChecks, CookieAddressAndCsrf) {
  EXPECT_TRUE(check(cookie(), "127.0.0.5", CsrfCheck::not_required));
  EXPECT_EQ(check("", "127.0.0.5", CsrfCheck::not_required).error().code, "AUTH_REQUIRED");
  // Cookie names are case-sensitive, so this counts as no session cookie. The next case has the
  // right name with an empty value and is an invalid session instead.
  EXPECT_EQ(check("MIRN_SESSION=" + session_.token, "127.0.0.5", CsrfCheck::not_required).error().code,
            "AUTH_REQUIRED");
  EXPECT_EQ(check("mirn_session=", "127.0.0.5", CsrfCheck::not_required).error().code, "SESSION_INVALID");
  EXPECT_EQ(check(cookie(), "127.0.0.6", CsrfCheck::not_required).error().code, "SESSION_INVALID");
  EXPECT_EQ(check(cookie(), "127.0.0.5", CsrfCheck::required).error().code, "CSRF_INVALID");
  // The right token with one more character must fail: a matching beginning is not enough.
  EXPECT_EQ(check(cookie(), "127.0.0.5", CsrfCheck::required, session_.csrf_token + "x").error().code, "CSRF_INVALID");
  EXPECT_TRUE(check(cookie(), "127.0.0.5", CsrfCheck::required, session_.csrf_token));
}

TEST_F(SessionChecks, ExpiryEndsTheSessionOnce) {
  test_.clock->advance(std::chrono::seconds{22'499});
  EXPECT_TRUE(check(cookie(), "127.0.0.5", CsrfCheck::not_required)) << "idle 22,499 s is alive and refreshed";
  // The check above refreshed the session, so the idle time starts again from there. Exactly
  // 22,500 s later it is over: the limit itself already counts as expired.
  test_.clock->advance(std::chrono::seconds{22'500});
  EXPECT_EQ(check(cookie(), "127.0.0.5", CsrfCheck::not_required).error().code, "SESSION_INVALID");
  EXPECT_TRUE(sessions().empty());
  // The session is already gone, so this check has nothing to remove and must not announce a
  // second removal; the count below relies on it.
  EXPECT_EQ(check(cookie(), "127.0.0.5", CsrfCheck::not_required).error().code, "SESSION_INVALID");
  const auto changes = test_.observer->session_changes();
  EXPECT_EQ(
      std::ranges::count_if(changes, [](const auto& c) { return std::holds_alternative<service::SessionsRemoved>(c); }),
      1);
}

TEST_F(SessionChecks, StillValidFollowsLogoutAndExpiry) {
  auto current = check(cookie(), "127.0.0.5", CsrfCheck::not_required).value();
  EXPECT_TRUE(run_async(session_still_valid(context(), current)));
  test_.clock->advance(std::chrono::seconds{86'400});
  // current is a copy and still looks valid by itself; the answer comes from the state and the
  // clock. 86,400 s is well past the idle limit of 22,500 s, and the expired session is removed as
  // well.
  EXPECT_EQ(run_async(session_still_valid(context(), current)).error().code, "SESSION_INVALID");
  EXPECT_TRUE(sessions().empty());
}

TEST_F(SessionChecks, GuardCountsOnlyLiveSessionsOfTheSameAddress) {
  ServiceGuardServices guard{test_.state, pool_.get_executor()};
  EXPECT_TRUE(run_async(guard.session_authenticates(session_.token, asio::ip::make_address("127.0.0.5"))));
  EXPECT_FALSE(run_async(guard.session_authenticates(session_.token, asio::ip::make_address("127.0.0.6"))));
  // The same IPv4 address written as a mapped IPv6 address does not compare equal, so it does not
  // authenticate.
  EXPECT_FALSE(run_async(guard.session_authenticates(session_.token, asio::ip::make_address("::ffff:127.0.0.5"))));
  test_.clock->advance(std::chrono::seconds{22'500});
  EXPECT_FALSE(run_async(guard.session_authenticates(session_.token, asio::ip::make_address("127.0.0.5"))));
  EXPECT_EQ(sessions().size(), 1u) << "the guard's test neither refreshes nor removes";
}

TEST_F(SessionChecks, ChunkAdmissionOfTheRegistry) {
  ServiceGuardServices guard{test_.state, pool_.get_executor()};
  service::UploadRecordData data;
  data.upload_id = "u1";
  data.session_id = session_.id;
  // The registry shares this record with the test, which can therefore flip its flags between the
  // calls.
  auto record = std::make_shared<service::UploadRecord>(data);
  held(test_.state->uploads)->emplace("u1", record);

  EXPECT_EQ(run_async(guard.admit_upload_chunk("nope", session_.id)).error().code, "UPLOAD_NOT_FOUND");
  EXPECT_EQ(run_async(guard.admit_upload_chunk("u1", "other")).error().code, "UPLOAD_OWNER_MISMATCH");
  auto first = run_async(guard.admit_upload_chunk("u1", session_.id));
  ASSERT_TRUE(first);
  auto busy = run_async(guard.admit_upload_chunk("u1", session_.id));
  EXPECT_EQ(busy.error(), ApiError{errors::upload_chunk_busy_upload});
  // Gives the upload's place back, so that the refusals that follow come from the flags and not
  // from a running chunk.
  first->permit.reset();
  held(*record)->finalizing = true;
  EXPECT_EQ(run_async(guard.admit_upload_chunk("u1", session_.id)).error().code, "UPLOAD_FINALIZING");
  held(*record)->finalizing = false;
  // A removed record is treated as not found even while the registry still has it.
  held(*record)->removed = true;
  EXPECT_EQ(run_async(guard.admit_upload_chunk("u1", session_.id)).error().code, "UPLOAD_NOT_FOUND");
  held(*record)->removed = false;

  // Holds the permits until the last check. Each of the eight uploads has one chunk running, so
  // none meets the limit per upload, but together they fill all the places. u1 has no chunk of its
  // own running by then, so its refusal is the global one.
  std::vector<service::UploadChunkPermit> permits;
  for (int i = 0; i < 8; ++i) {
    service::UploadRecordData other;
    other.upload_id = "o" + std::to_string(i);
    other.session_id = session_.id;
    auto extra = std::make_shared<service::UploadRecord>(other);
    held(test_.state->uploads)->emplace(other.upload_id, extra);
    permits.push_back(run_async(guard.admit_upload_chunk(other.upload_id, session_.id)).value().permit);
  }
  EXPECT_EQ(run_async(guard.admit_upload_chunk("u1", session_.id)).error(), ApiError{errors::upload_chunk_busy_global});
}

}  // namespace
}  // namespace mirn::api
