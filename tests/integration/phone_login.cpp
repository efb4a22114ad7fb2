#include "phone_login.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/http_client.h"

namespace mirn::integration {

std::string log_in_phone(const TestServerProcess& server) {
  const std::string code = server.start_line()["accessCode"].get<std::string>();
  const std::string body = R"({"code":")" + code + R"("})";
  mirn::testing::HttpClient client{server.port()};
  auto login = client.exchange(
      "POST /api/v1/auth HTTP/1.1\r\nHost: " + server.authority() + "\r\nOrigin: http://" + server.authority() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(login.result_int(), 204);
  std::smatch token;
  const std::string cookie{login[boost::beast::http::field::set_cookie]};
  if (!std::regex_search(cookie, token, std::regex{"mirn_session=([A-Za-z0-9_-]+)"})) {
    ADD_FAILURE() << "no session cookie: " << cookie;
    return "";
  }
  return token[1].str();
}

}  // namespace mirn::integration
