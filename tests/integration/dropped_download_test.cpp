// Phones that drop a large download half-way, against the real service in
// its own process: a send that reaches a phone that has gone must not end
// the service, however much of the send went through before.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "phone_login.h"
#include "support/http_client.h"
#include "test_server_process.h"

namespace mirn::integration {
namespace {

using mirn::testing::HttpClient;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kFileSize = 256 * MiB;
constexpr std::uint64_t kReadBeforeDropping = 20 * MiB;
constexpr int kDrops = 10;

// Reads the head and `kReadBeforeDropping` bytes of the download, then
// closes with unread bytes, which resets the connection, as a phone's
// browser does when its user cancels. Gives what went wrong, if anything.
std::string drop_download(const TestServerProcess& server, const std::string& cookie) {
  try {
    HttpClient client{server.port()};
    client.send("GET /api/v1/download?path=gross.bin HTTP/1.1\r\nHost: " + server.authority() +
                "\r\nCookie: mirn_session=" + cookie + "\r\n\r\n");
    const std::string head = client.read_until("\r\n\r\n");
    if (!head.starts_with("HTTP/1.1 200")) return "answered " + head.substr(0, head.find('\r'));
    std::uint64_t received = head.size();
    while (received < kReadBeforeDropping) {
      const std::string bytes = client.read_some();
      if (bytes.empty()) return "the service closed after " + std::to_string(received) + " bytes";
      received += bytes.size();
    }
    return {};
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

TEST(DroppedDownload, TheServiceOutlivesPhonesThatCloseHalfWay) {
  TestServerProcess server;
  const std::string cookie = log_in_phone(server);
  ASSERT_FALSE(cookie.empty());
  // Sparse: the service sends it like any other file.
  { std::ofstream{server.root() / "share" / "gross.bin"}; }
  std::filesystem::resize_file(server.root() / "share" / "gross.bin", kFileSize);

  for (int drop = 1; drop <= kDrops; ++drop) {
    const std::string failed = drop_download(server, cookie);
    if (failed.empty()) continue;
    ADD_FAILURE() << "download " << drop << ": " << failed;
    break;
  }

  const int code = server.stop_by_closing_input();
  EXPECT_EQ(server.ending_signal(), 0) << "ended by " << strsignal(server.ending_signal());
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirn::integration
