#include "test_server_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/spawn_test_server.h"
#include "support/bounded_wait.h"

namespace mirn::integration {
namespace {

constexpr auto kGenerousWait = std::chrono::seconds{30};
constexpr std::string_view kProfileId = "00000000-0000-4000-8000-000000000001";

std::filesystem::path fresh_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirn-integration-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_settings(const std::filesystem::path& root, const ServerSettings& settings) {
  std::filesystem::create_directories(root / "share");
  std::filesystem::create_directories(root / "inbox");
  nlohmann::ordered_json profile;
  profile["id"] = kProfileId;
  profile["name"] = "Standard";
  profile["downloadShare"] = {{"enabled", settings.download}, {"path", (root / "share").string()}};
  profile["uploadShare"] = {{"enabled", settings.upload}, {"path", (root / "inbox").string()}};
  profile["overrides"] = {{"network", nullptr}, {"port", nullptr}, {"limits", nullptr}};
  nlohmann::ordered_json file;
  file["version"] = 4;
  file["profiles"] = nlohmann::ordered_json::array({profile});
  file["activeProfileId"] = kProfileId;
  file["preferredAdapterId"] = nullptr;
  file["port"] = 8765;
  file["maxUploadBytes"] = settings.max_upload_bytes ? nlohmann::ordered_json(*settings.max_upload_bytes) : nullptr;
  file["maxInboxBytes"] = 1024ull * 1024 * 1024;
  file["maxInboxFiles"] = 10000;
  file["idleTimeoutMinutes"] =
      settings.idle_timeout_minutes ? nlohmann::ordered_json(*settings.idle_timeout_minutes) : nullptr;
  file["trustedNetworks"] = nlohmann::ordered_json::array();
  std::ofstream{root / "settings.json"} << file.dump(2);
}

// Whether the child `pid` has ended (its pid file descriptor turned
// readable) within `bound`; it is not reaped here.
bool ended_within(pid_t pid, std::chrono::milliseconds bound) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // waitpid then tells what became of it
  pollfd ended{pidfd, POLLIN, 0};
  const int ready = ::poll(&ended, 1, static_cast<int>(bound.count()));
  ::close(pidfd);
  return ready != 0;
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoul(url.substr(colon + 1)));
}

}  // namespace

TestServerProcess::TestServerProcess(ServerSettings settings) : root_(fresh_folder()) {
  write_settings(root_, settings);
  const auto spawned =
      spawn_test_server(MIRN_TEST_SERVER_PATH, (root_ / "settings.json").string(), -1, std::move(settings.environment));
  child_ = spawned.pid;
  input_fd_ = spawned.input;
  output_fd_ = spawned.output;
  reader_ = std::thread{[this] { read_output(); }};
  auto first = wait_for_lines([](const nlohmann::json&) { return true; }, 1);
  if (first.empty() || !first.front().contains("url"))
    throw std::runtime_error("mirn_test_server printed no start line");
  start_ = first.front();
  port_ = port_of(start_["url"].get<std::string>());
  std::lock_guard lock(mutex_);
  lines_.erase(lines_.begin());
}

TestServerProcess::~TestServerProcess() {
  if (child_ > 0) stop_by_signal(SIGKILL);
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) ::close(output_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void TestServerProcess::read_output() {
  char buffer[4096];
  for (;;) {
    const ssize_t read = ::read(output_fd_, buffer, sizeof buffer);
    if (read <= 0) break;
    std::lock_guard lock(mutex_);
    pending_.append(buffer, static_cast<std::size_t>(read));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines_.push_back(nlohmann::json::parse(pending_.substr(0, end), nullptr, false));
      pending_.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::vector<nlohmann::json> TestServerProcess::wait_for_lines(const std::function<bool(const nlohmann::json&)>& matches,
                                                              std::size_t count) {
  std::unique_lock lock(mutex_);
  std::vector<nlohmann::json> found;
  changed_.wait_for(lock, kGenerousWait, [&] {
    found.clear();
    for (const auto& line : lines_) {
      if (matches(line)) found.push_back(line);
    }
    return found.size() >= count || ended_;
  });
  return found;
}

std::vector<nlohmann::json> TestServerProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Waits for the child's end within the bound of the test support; a child
// that outlives it fails the case and is killed, so the case goes on.
int TestServerProcess::wait_for_exit(std::string_view stop) {
  if (!ended_within(child_, mirn::testing::kWaitBound)) {
    ADD_FAILURE() << "mirn_test_server did not end within " << mirn::testing::kWaitBound.count() << " s of " << stop;
    ::kill(child_, SIGKILL);
  }
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
  if (reader_.joinable()) reader_.join();
  ending_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TestServerProcess::stop_by_closing_input() {
  ::close(input_fd_);
  input_fd_ = -1;
  return wait_for_exit("the end of its input");
}

// The signal is sent again and again until the child has ended, so that
// one comes in every phase of its stop, the last ones included.
int TestServerProcess::stop_by_closing_input_then(int signal) {
  ::close(input_fd_);
  input_fd_ = -1;
  const auto give_up = std::chrono::steady_clock::now() + mirn::testing::kWaitBound;
  do {
    ::kill(child_, signal);
  } while (!ended_within(child_, std::chrono::milliseconds{1}) && std::chrono::steady_clock::now() < give_up);
  return wait_for_exit("the end of its input and a signal");
}

// The input stays open until the child has ended: the signal alone must
// stop it, and a lost one must not be covered by the end of the input.
int TestServerProcess::stop_by_signal(int signal) {
  ::kill(child_, signal);
  return wait_for_exit(strsignal(signal));
}

}  // namespace mirn::integration
