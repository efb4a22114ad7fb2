// Unusual entries of the download share as a phone meets them: the real
// service, started through mirn_test_server, listed and downloaded from over
// real sockets.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_login.h"
#include "support/http_client.h"
#include "test_server_process.h"

namespace mirn::integration {
namespace {

namespace fs = std::filesystem;
using mirn::testing::HttpClient;
using mirn::testing::Response;

std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// A socket file in the share; the descriptor may close, the name stays.
bool make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

class SharedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    cookie_ = log_in_phone(server_);
    ASSERT_FALSE(cookie_.empty());
  }

  fs::path share() const { return server_.root() / "share"; }

  void write(const std::string& name, std::string_view contents) {
    std::ofstream(share() / name, std::ios::binary) << contents;
  }

  Response get(const std::string& target) {
    HttpClient client{server_.port()};
    return client.exchange("GET " + target + " HTTP/1.1\r\nHost: " + server_.authority() +
                           "\r\nCookie: mirn_session=" + cookie_ + "\r\n\r\n");
  }

  // Name and path of every entry of the share's top folder.
  std::map<std::string, std::string> listed() {
    auto response = get("/api/v1/downloads?path=");
    EXPECT_EQ(response.result_int(), 200) << response.body();
    std::map<std::string, std::string> entries;
    auto page = nlohmann::json::parse(response.body(), nullptr, false);
    for (const auto& entry : page.value("entries", nlohmann::json::array())) {
      const auto [_, fresh] = entries.emplace(entry["name"].get<std::string>(), entry["path"].get<std::string>());
      EXPECT_TRUE(fresh) << "listed twice: " << entry["name"];
    }
    return entries;
  }

  Response download(std::string_view path) { return get("/api/v1/download?path=" + percent_encoded(path)); }

  TestServerProcess server_;
  std::string cookie_;
};

TEST_F(SharedEntries, ColonNamesAreListedAndDownloaded) {
  write("Besprechung 12:30.txt", "um halb eins");
  fs::create_directory(share() / "C:");
  write("C:/Notiz", "im Ordner");

  const auto entries = listed();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries.contains("Besprechung 12:30.txt"));
  auto meeting = download(entries.at("Besprechung 12:30.txt"));
  EXPECT_EQ(meeting.result_int(), 200);
  EXPECT_EQ(meeting.body(), "um halb eins");
  auto inner = download("C:\\Notiz");
  EXPECT_EQ(inner.result_int(), 200);
  EXPECT_EQ(inner.body(), "im Ordner");
}

TEST_F(SharedEntries, NamesThatAreNotUtf8AreLeftOut) {
  write("Bericht\xEF\xBF\xBD.txt", "mit Ersatzzeichen");  // a real U+FFFD
  write("Bericht\xFF.txt", "ganz andere Datei");          // no UTF-8 at all
  const auto entries = listed();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries.contains("Bericht\xEF\xBF\xBD.txt"));
  EXPECT_EQ(download(entries.at("Bericht\xEF\xBF\xBD.txt")).body(), "mit Ersatzzeichen");
}

TEST_F(SharedEntries, PipesSocketsAndDevicesAreNeitherListedNorOpened) {
  write("Datei.txt", "x");
  ASSERT_EQ(::mkfifo((share() / "Leitung").c_str(), 0600), 0);
  ASSERT_TRUE(make_socket_file(share() / "Steckdose"));
  std::vector<std::string> special = {"Leitung", "Steckdose"};
  // Making a device node needs root; the null device opens without harm.
  if (::mknod((share() / "Gerät").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) special.push_back("Gerät");

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& name : special) {
    ASSERT_GE(::inotify_add_watch(watch, (share() / name).c_str(), IN_OPEN), 0) << name;
  }
  char events[4096];
  {
    const int located = ::open((share() / "Leitung").c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(located, 0);
    ::close(located);
    if (::read(watch, events, sizeof events) > 0) {
      ::close(watch);
      GTEST_SKIP() << "this kernel reports descriptors that open nothing (O_PATH) as opens, so inotify cannot "
                      "tell whether the service opened the entries";
    }
  }

  const auto entries = listed();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains("Datei.txt"));
  for (const auto& name : special) {
    auto refused = download(name);
    EXPECT_EQ(refused.result_int(), 404) << name;
  }
  const auto opened = ::read(watch, events, sizeof events);
  EXPECT_LT(opened, 0) << "the service opened a pipe, socket or device";
  ::close(watch);
}

}  // namespace
}  // namespace mirn::integration
