// Login, session and logout against the real service, started through
// mirn_test_server on 127.0.0.1 and spoken to over real sockets.

#include <csignal>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "test_server_process.h"

namespace mirn::integration {
namespace {

using mirn::testing::code_of;
using mirn::testing::header_of;
using mirn::testing::HttpClient;
using mirn::testing::Response;

bool is_session_event(const nlohmann::json& line, std::string_view kind) {
  return line.value("emit", "") == "sessions-changed" && line["payload"].value("kind", "") == kind;
}

class PhoneSession : public ::testing::Test {
 protected:
  std::string post(std::string_view target, std::string_view body, std::string extra = "",
                   std::string content_type = "application/json") {
    return "POST " + std::string{target} + " HTTP/1.1\r\nHost: " + server_.authority() + "\r\nOrigin: http://" +
           server_.authority() + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + std::string{body};
  }

  std::string get(std::string_view target, std::string extra = "") {
    return "GET " + std::string{target} + " HTTP/1.1\r\nHost: " + server_.authority() + "\r\n" + extra + "\r\n";
  }

  Response send(const std::string& raw) {
    HttpClient client{server_.port()};
    return client.exchange(raw);
  }

  std::string login_body(std::string_view code) {
    return R"({"code":")" + std::string{code} + R"(","deviceName":"Telefon"})";
  }

  // Logs in and gives the cookie value.
  std::string log_in() {
    auto response = send(post("/api/v1/auth", login_body(server_.start_line()["accessCode"].get<std::string>())));
    EXPECT_EQ(response.result_int(), 204);
    std::smatch token;
    const std::string cookie = header_of(response, "set-cookie");
    EXPECT_TRUE(std::regex_match(cookie, token,
                                 std::regex{"mirn_session=([A-Za-z0-9_-]{43}); Path=/; HttpOnly; SameSite=Strict"}))
        << cookie;
    return token.size() > 1 ? token[1].str() : std::string{};
  }

  TestServerProcess server_;
};

TEST_F(PhoneSession, LoginSetsTheCookieAndAnnouncesTheSession) {
  const std::string code = server_.start_line()["accessCode"].get<std::string>();
  auto without_origin = send("POST /api/v1/auth HTTP/1.1\r\nHost: " + server_.authority() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(without_origin.result_int(), 403);
  EXPECT_EQ(code_of(without_origin), "ORIGIN_REJECTED");

  auto plain = send(post("/api/v1/auth", login_body(code), "", "text/plain"));
  EXPECT_EQ(plain.result_int(), 415);
  EXPECT_EQ(code_of(plain), "AUTH_BODY_INVALID");
  auto large = send(post("/api/v1/auth", std::string(1'025, ' ')));
  EXPECT_EQ(large.result_int(), 413);
  EXPECT_EQ(code_of(large), "AUTH_BODY_INVALID");
  auto number = send(post("/api/v1/auth", R"({"code":12345678})"));
  EXPECT_EQ(number.result_int(), 422);

  auto login = send(post("/api/v1/auth", login_body(code)));
  EXPECT_EQ(login.result_int(), 204);
  EXPECT_EQ(header_of(login, "connection"), "close");
  EXPECT_EQ(header_of(login, "cache-control"), "no-store");
  auto upserts = server_.wait_for_lines([](const nlohmann::json& line) { return is_session_event(line, "upsert"); }, 1);
  ASSERT_EQ(upserts.size(), 1u);
  EXPECT_EQ(upserts[0]["payload"]["session"]["deviceName"], "Telefon");
  EXPECT_EQ(upserts[0]["payload"]["serviceId"], server_.start_line()["serviceId"]);
}

TEST_F(PhoneSession, SessionBootstrapHasExactlyItsKeys) {
  auto anonymous = send(get("/api/v1/session"));
  EXPECT_EQ(anonymous.result_int(), 401);
  EXPECT_EQ(code_of(anonymous), "AUTH_REQUIRED");

  const std::string token = log_in();
  HttpClient client{server_.port()};
  auto session = client.exchange(get("/api/v1/session", "Cookie: mirn_session=" + token + "\r\n"));
  ASSERT_EQ(session.result_int(), 200);
  EXPECT_EQ(header_of(session, "connection"), "<none>") << "a logged-in connection stays open";
  const std::regex shape{
      R"re(\{"serviceId":"([0-9a-f-]{36})","csrfToken":"[A-Za-z0-9_-]{32}","downloadEnabled":true,"uploadEnabled":true,"maxUploadBytes":26214400\})re"};
  std::smatch match;
  ASSERT_TRUE(std::regex_match(session.body(), match, shape)) << session.body();
  EXPECT_EQ(match[1].str(), server_.start_line()["serviceId"].get<std::string>());
  EXPECT_EQ(client.exchange(get("/api/v1/session", "Cookie: mirn_session=" + token + "\r\n")).result_int(), 200);
}

TEST_F(PhoneSession, LogoutNeedsTheCsrfTokenAndEndsTheSessionOnce) {
  const std::string token = log_in();
  const std::string cookie = "Cookie: mirn_session=" + token + "\r\n";
  auto bootstrap = nlohmann::json::parse(send(get("/api/v1/session", cookie)).body());
  const std::string csrf = bootstrap["csrfToken"].get<std::string>();

  auto refused = send(post("/api/v1/logout", "", cookie));
  EXPECT_EQ(refused.result_int(), 403);
  EXPECT_EQ(code_of(refused), "CSRF_INVALID");
  EXPECT_EQ(header_of(refused, "set-cookie"), "<none>");
  EXPECT_EQ(send(get("/api/v1/session", cookie)).result_int(), 200) << "a refused logout leaves the session";

  auto logout = send(post("/api/v1/logout", "", cookie + "x-mirn-csrf: " + csrf + "\r\n"));
  EXPECT_EQ(logout.result_int(), 204);
  EXPECT_EQ(header_of(logout, "set-cookie"), "mirn_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  auto again = send(post("/api/v1/logout", "", cookie + "x-mirn-csrf: " + csrf + "\r\n"));
  EXPECT_EQ(again.result_int(), 401);
  EXPECT_EQ(code_of(again), "SESSION_INVALID");
  EXPECT_EQ(code_of(send(get("/api/v1/session", cookie))), "SESSION_INVALID");

  auto removes = server_.wait_for_lines([](const nlohmann::json& line) { return is_session_event(line, "remove"); }, 1);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0]["payload"]["ids"].size(), 1u);
}

TEST_F(PhoneSession, TenthWrongCodeBlocksTheClient) {
  const std::string code = server_.start_line()["accessCode"].get<std::string>();
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  for (int attempt = 1; attempt <= 9; ++attempt) {
    auto response = send(post("/api/v1/auth", login_body(wrong)));
    EXPECT_EQ(response.result_int(), 401) << attempt;
    EXPECT_EQ(code_of(response), "CODE_INVALID") << attempt;
  }
  auto tenth = send(post("/api/v1/auth", login_body(wrong)));
  EXPECT_EQ(tenth.result_int(), 429);
  EXPECT_EQ(code_of(tenth), "CODE_BLOCKED");
  EXPECT_EQ(code_of(send(post("/api/v1/auth", login_body(code)))), "CODE_BLOCKED");
}

TEST_F(PhoneSession, PageAndRefusalsOfTheRealRouter) {
  auto wrong_host = send("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server_.port()) + "\r\n\r\n");
  EXPECT_EQ(wrong_host.result_int(), 421);
  EXPECT_EQ(header_of(wrong_host, "connection"), "<none>");
  auto page = send(get("/"));
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(header_of(page, "content-type"), "text/html");
  EXPECT_EQ(header_of(page, "connection"), "close");
  auto options = send("OPTIONS /api/v1/uploads/abc HTTP/1.1\r\nHost: " + server_.authority() + "\r\n\r\n");
  EXPECT_EQ(options.result_int(), 405);
  EXPECT_EQ(header_of(options, "allow"), "GET,HEAD,PATCH,DELETE");
}

TEST(TestServerStop, ClosedInputAndSignalsStopWithExitZero) {
  TestServerProcess by_input;
  EXPECT_EQ(by_input.stop_by_closing_input(), 0);
  TestServerProcess by_term;
  EXPECT_EQ(by_term.stop_by_signal(SIGTERM), 0);
  TestServerProcess by_interrupt;
  EXPECT_EQ(by_interrupt.stop_by_signal(SIGINT), 0);
}

// A request to stop that comes while the server already stops ends nothing
// early: the exit stays a normal one, wherever in the stop it lands.
TEST(TestServerStop, SignalsDuringAStopByClosedInputKeepExitZero) {
  TestServerProcess server;
  EXPECT_EQ(server.stop_by_closing_input_then(SIGTERM), 0);
  EXPECT_EQ(server.ending_signal(), 0);
}

}  // namespace
}  // namespace mirn::integration
