// No upload leaves a half-written file in the inbox, even when the service
// dies in the middle of a chunk: mirn_test_server is killed with SIGKILL and
// then started again on the same inbox, which deletes the killed run's
// partial file, and the same file is uploaded afresh.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/spawn_test_server.h"
#include "platform/fs/temp_folder.h"
#include "support/http_client.h"

namespace mirn::testing {
namespace {

constexpr std::uint64_t kChunkSize = 8'388'608;

// One run of mirn_test_server on 127.0.0.1 over a settings file; it ends
// when its standard input closes, or by the signal the test sends.
class ServerRun {
 public:
  explicit ServerRun(const std::string& settings_path) {
    const auto spawned = integration::spawn_test_server(MIRN_TEST_SERVER_PATH, settings_path);
    child_ = spawned.pid;
    input_ = spawned.input;
    output_ = spawned.output;
    start_ = nlohmann::json::parse(first_line());
    // Every event is a line on standard output: read them all, or the server
    // blocks once the pipe is full.
    drain_ = std::jthread([fd = output_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  ~ServerRun() {
    if (child_ > 0) {
      ::close(input_);
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    drain_.join();  // the child's end of the pipe is closed: the read sees its end
    ::close(output_);
  }

  // Ends the server at once, without any of its shutdown steps.
  void kill() {
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    ::close(input_);
    child_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status));
  }

  std::uint16_t port() const {
    const std::string url = start_["url"].get<std::string>();
    return static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
  }
  std::string access_code() const { return start_["accessCode"].get<std::string>(); }

 private:
  std::string first_line() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  nlohmann::json start_;
  std::jthread drain_;
};

// A phone of one run: a kept-alive connection with a session.
class RunPhone {
 public:
  explicit RunPhone(const ServerRun& run) : authority_("127.0.0.1:" + std::to_string(run.port())) {
    connection_ = std::make_unique<HttpClient>(run.port(), "127.0.0.2");
    auto login = exchange("POST", "/api/v1/auth", R"({"code":")" + run.access_code() + R"("})",
                          "Content-Type: application/json\r\n");
    EXPECT_EQ(login.result_int(), 204);
    std::smatch token;
    const std::string cookie = header_of(login, "set-cookie");
    if (std::regex_search(cookie, token, std::regex{"mirn_session=([^;]+)"})) cookie_ = token[1].str();
    connection_ = std::make_unique<HttpClient>(run.port(), "127.0.0.2");
    csrf_ = nlohmann::json::parse(exchange("GET", "/api/v1/session").body())["csrfToken"].get<std::string>();
  }

  std::string request_text(std::string_view method, const std::string& target, std::string_view body,
                           std::string extra = {}) const {
    std::string text = std::string{method} + " " + target + " HTTP/1.1\r\nHost: " + authority_ + "\r\nOrigin: http://" +
                       authority_ + "\r\n";
    if (!cookie_.empty()) text += "Cookie: mirn_session=" + cookie_ + "\r\nx-mirn-csrf: " + csrf_ + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n";
    return text + std::string{body};
  }

  Response exchange(std::string_view method, const std::string& target, std::string_view body = {},
                    std::string extra = {}) {
    connection_->send(request_text(method, target, body, std::move(extra)));
    return connection_->receive();
  }

  std::string create(std::uint64_t size) {
    auto created = exchange("POST", "/api/v1/uploads",
                            R"({"name":"foto.jpg","size":)" + std::to_string(size) +
                                R"(,"lastModified":1700000000000,"clientToken":"00112233445566778899aabbccddeeff"})",
                            "Content-Type: application/json\r\n");
    EXPECT_EQ(created.result_int(), 200) << created.body();
    return nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
  }

  Response chunk(const std::string& id, std::uint64_t offset, std::string_view body) {
    return exchange("PATCH", "/api/v1/uploads/" + id, body, "upload-offset: " + std::to_string(offset) + "\r\n");
  }

  HttpClient& connection() { return *connection_; }

 private:
  std::string authority_;
  std::string cookie_;
  std::string csrf_;
  std::unique_ptr<HttpClient> connection_;
};

std::vector<std::string> inbox_entries(const std::string& inbox) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A settings file in `root` whose one share is the upload inbox `inbox`.
std::string inbox_settings(const TempFolder& root, const std::string& inbox) {
  return root.write_file("settings.json",
                         R"({"version":4,"profiles":[{"id":"00000000-0000-4000-8000-000000000001","name":"Standard",)"
                         R"("downloadShare":{"enabled":false,"path":""},"uploadShare":{"enabled":true,"path":")" +
                             inbox +
                             R"("},"overrides":{"network":null,"port":null,"limits":null}}],)"
                             R"("activeProfileId":"00000000-0000-4000-8000-000000000001"})");
}

struct StartOutcome {
  std::string start_line;  // empty when the server did not start
  int exit_code = -1;
  std::string error_output;
};

// Starts mirn_test_server over `settings` and, if it started, stops it at
// once: what it printed and how it ended.
StartOutcome start_and_stop(const std::string& settings) {
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const auto spawned = integration::spawn_test_server(MIRN_TEST_SERVER_PATH, settings, errors[1]);
  ::close(errors[1]);
  StartOutcome outcome;
  char c;
  while (::read(spawned.output, &c, 1) == 1 && c != '\n') outcome.start_line.push_back(c);
  ::close(spawned.input);
  char buffer[4096];
  for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) outcome.error_output.append(buffer, got);
  ::close(errors[0]);
  int status = 0;
  ::waitpid(spawned.pid, &status, 0);
  ::close(spawned.output);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

TEST(UploadAfterKill, AKilledRunLeavesNoFileInTheInboxAndTheNextRunClearsItsPartialAndTakesTheSameFileWhole) {
  TempFolder root;
  const std::string inbox = root.make_folder("inbox");
  const std::string settings = inbox_settings(root, inbox);
  std::string content(2 * kChunkSize + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 8191) & 0xFF);

  std::string leftover;
  {
    ServerRun run(settings);
    RunPhone phone(run);
    const std::string id = phone.create(content.size());
    leftover = inbox + "/.mirn/" + id + ".part";
    ASSERT_EQ(phone.chunk(id, 0, std::string_view(content).substr(0, kChunkSize)).result_int(), 200);
    // The second chunk is half on its way when the service dies.
    const std::string text =
        phone.request_text("PATCH", "/api/v1/uploads/" + id, std::string_view(content).substr(kChunkSize, kChunkSize),
                           "upload-offset: 8388608\r\n");
    phone.connection().send(std::string_view(text).substr(0, text.size() - kChunkSize / 2));
    run.kill();
  }
  EXPECT_EQ(inbox_entries(inbox), std::vector<std::string>{".mirn"});
  // What was accepted before the kill is on disk. Pieces of the half chunk
  // may follow it, written as they arrived: they lie beyond the upload's
  // offset, only in the work folder, and the next start removes the file.
  const auto leftover_size = std::filesystem::file_size(leftover);
  EXPECT_GE(leftover_size, kChunkSize);
  EXPECT_LE(leftover_size, kChunkSize + kChunkSize / 2);
  EXPECT_TRUE(read_whole_file(leftover).substr(0, kChunkSize) == std::string_view(content).substr(0, kChunkSize));

  ServerRun next(settings);
  // The killed run's partial file is gone with the next start.
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(inbox_entries(inbox + "/.mirn"), std::vector<std::string>{".owner-v1"});
  RunPhone phone(next);
  const std::string id = phone.create(content.size());
  for (std::uint64_t offset = 0; offset < content.size(); offset += kChunkSize) {
    auto written = phone.chunk(id, offset, std::string_view(content).substr(offset, kChunkSize));
    ASSERT_EQ(written.result_int(), 200) << written.body();
  }
  auto completed = phone.exchange("POST", "/api/v1/uploads/" + id + "/complete");
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_EQ(inbox_entries(inbox), (std::vector<std::string>{".mirn", name}));
  EXPECT_EQ(read_whole_file(inbox + "/" + name), content);
}

TEST(UploadWorkFolder, ASecondServiceOnTheSameInboxIsRefusedAndTheFirstOnesUploadGoesOn) {
  TempFolder root;
  const std::string inbox = root.make_folder("inbox");
  const std::string settings = inbox_settings(root, inbox);
  std::string content(kChunkSize + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + i / 4093) & 0xFF);

  {
    ServerRun first(settings);
    RunPhone phone(first);
    const std::string id = phone.create(content.size());
    ASSERT_EQ(phone.chunk(id, 0, std::string_view(content).substr(0, kChunkSize)).result_int(), 200);
    const std::string partial = inbox + "/.mirn/" + id + ".part";
    ASSERT_TRUE(std::filesystem::exists(partial));

    // The second service finds the work folder held by the first: its start
    // is refused, and the first one's partial file is not a leftover to it.
    const auto second = start_and_stop(settings);
    EXPECT_EQ(second.start_line, "");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.error_output.find("Temporärer Uploadordner ist nicht erreichbar: "), std::string::npos)
        << second.error_output;
    EXPECT_TRUE(std::filesystem::exists(partial));

    auto rest = phone.chunk(id, kChunkSize, std::string_view(content).substr(kChunkSize));
    ASSERT_EQ(rest.result_int(), 200) << rest.body();
    auto completed = phone.exchange("POST", "/api/v1/uploads/" + id + "/complete");
    ASSERT_EQ(completed.result_int(), 200) << completed.body();
    const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
    EXPECT_EQ(read_whole_file(inbox + "/" + name), content);
  }
  // Stopped, the first service has let go of the folder.
  const auto next = start_and_stop(settings);
  EXPECT_NE(next.start_line, "") << next.error_output;
  EXPECT_EQ(next.exit_code, 0);
}

}  // namespace
}  // namespace mirn::testing
