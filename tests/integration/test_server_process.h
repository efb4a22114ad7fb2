#pragma once

// Runs mirn_test_server as a child process on 127.0.0.1 with a settings
// file in a fresh temporary folder, reads its start line and collects the
// JSON lines it prints afterwards.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirn::integration {

struct ServerSettings {
  bool download = true;
  bool upload = true;
  std::optional<std::uint64_t> max_upload_bytes = 25ull * 1024 * 1024;
  std::optional<std::uint32_t> idle_timeout_minutes;
  // "NAME=value" entries added to the server's environment.
  std::vector<std::string> environment;
};

class TestServerProcess {
 public:
  explicit TestServerProcess(ServerSettings settings = {});
  ~TestServerProcess();
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  int pid() const { return child_; }
  std::uint16_t port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  const nlohmann::json& start_line() const { return start_; }
  const std::filesystem::path& root() const { return root_; }

  // Waits (up to a generous bound) until `count` printed lines satisfy
  // `matches`; gives all lines that do.
  std::vector<nlohmann::json> wait_for_lines(const std::function<bool(const nlohmann::json&)>& matches,
                                             std::size_t count);
  std::vector<nlohmann::json> lines();

  // Closes the child's standard input, or sends it `signal`; gives its exit
  // status (-1 when it did not exit normally).
  int stop_by_closing_input();
  int stop_by_signal(int signal);
  // Closes the input and keeps sending `signal` until the child has ended:
  // a second request that comes while the child already stops.
  int stop_by_closing_input_then(int signal);
  // After a stop: the signal that ended the child, 0 when it exited.
  int ending_signal() const { return ending_signal_; }

 private:
  int wait_for_exit(std::string_view stop);
  void read_output();

  std::filesystem::path root_;
  int child_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::uint16_t port_ = 0;
  nlohmann::json start_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::string pending_;
  bool ended_ = false;
  int ending_signal_ = 0;
};

}  // namespace mirn::integration
