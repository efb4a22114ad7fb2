// The idle stop of the real service in its own process while its wall
// clock is stepped, as the time service does when it corrects the clock
// after boot: libfaketime moves the wall clock alone, from a file the test
// rewrites while the service runs, and leaves the monotonic clock real.
//
// A replaced download share shows that a tick has come: the tick looks at
// the idle time before it checks the shares, so the stop's reason tells
// whether the idle time was reached by then.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "phone_login.h"
#include "support/http_client.h"
#include "test_server_process.h"

namespace mirn::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

struct StepCase {
  const char* name;
  std::uint32_t idle_minutes;
  const char* step;  // a libfaketime offset
  bool idle_stop;    // else the replaced share stops it
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

// Writes the offset in one rename, so that the service never reads half of it.
void write_offset(const fs::path& file, std::string_view offset) {
  const fs::path next = file.string() + ".next";
  std::ofstream{next} << offset << '\n';
  fs::rename(next, file);
}

std::vector<std::string> wall_clock_only_environment(const fs::path& offset_file) {
  // The sanitizers' runtime wants to be the first library of the process.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (sanitizer && *sanitizer) asan_options += std::string{":"} + sanitizer;
  return {std::string{"LD_PRELOAD="} + kFaketimeLibrary, "FAKETIME_TIMESTAMP_FILE=" + offset_file.string(),
          "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", asan_options};
}

// The offset file's folder, and what libfaketime leaves behind: its state
// in shared memory named by the process id, kept when the process is killed.
struct FaketimeLeftovers {
  FaketimeLeftovers() {
    char pattern[] = "/tmp/mirn-clock-step-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~FaketimeLeftovers() {
    std::error_code ignored;
    if (pid > 0) {
      fs::remove("/dev/shm/faketime_shm_" + std::to_string(pid), ignored);
      fs::remove("/dev/shm/sem.faketime_sem_" + std::to_string(pid), ignored);
    }
    fs::remove_all(folder, ignored);
  }
  FaketimeLeftovers(const FaketimeLeftovers&) = delete;
  FaketimeLeftovers& operator=(const FaketimeLeftovers&) = delete;

  fs::path folder;
  int pid = -1;
};

class IdleStopClockStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(IdleStopClockStep, OnlyTheTimeThatPassedCounts) {
  ASSERT_TRUE(fs::exists(kFaketimeLibrary)) << "libfaketime is missing (deps/debian-packages.txt)";
  const auto& c = GetParam();
  FaketimeLeftovers leftovers;
  const fs::path offset_file = leftovers.folder / "faketime.rc";
  write_offset(offset_file, "+0");
  ServerSettings settings;
  settings.idle_timeout_minutes = c.idle_minutes;
  settings.environment = wall_clock_only_environment(offset_file);
  TestServerProcess server{settings};
  leftovers.pid = server.pid();

  // A phone's activity just before the step.
  const std::string cookie = log_in_phone(server);
  ASSERT_FALSE(cookie.empty());
  std::ofstream{server.root() / "share" / "klein.txt"} << "Hallo";
  mirn::testing::HttpClient client{server.port()};
  const auto download = client.exchange("GET /api/v1/download?path=klein.txt HTTP/1.1\r\nHost: " + server.authority() +
                                        "\r\nCookie: mirn_session=" + cookie + "\r\n\r\n");
  ASSERT_EQ(download.result_int(), 200);
  // The service keeps the activity of the download's end before it
  // announces it: the step comes after it.
  const auto completed = server.wait_for_lines(
      [](const nlohmann::json& line) {
        return line.value("emit", "") == "transfer-updated" && line["payload"]["transfer"]["state"] == "complete";
      },
      1);
  ASSERT_EQ(completed.size(), 1u) << "the download's end was not announced";

  write_offset(offset_file, c.step);
  fs::rename(server.root() / "share", server.root() / "share.old");
  fs::create_directory(server.root() / "share");

  const auto stopped = server.wait_for_lines([](const nlohmann::json& line) { return line.contains("stopped"); }, 1);
  ASSERT_EQ(stopped.size(), 1u) << "the service did not stop";
  if (c.idle_stop) {
    EXPECT_TRUE(stopped[0]["stopped"].is_null()) << "not the idle stop: " << stopped[0].dump();
  } else {
    EXPECT_TRUE(stopped[0]["stopped"].is_string())
        << "stopped before the tick that saw the replaced share: " << stopped[0].dump();
  }
  EXPECT_EQ(server.stop_by_closing_input(), 0);
}

INSTANTIATE_TEST_SUITE_P(WallClock, IdleStopClockStep,
                         // Ten minutes cannot have passed by the next tick, however far the wall
                         // clock jumped; no time at all has always passed, however far it went back.
                         ::testing::Values(StepCase{"TwoHoursForward", 10, "+2h", false},
                                           StepCase{"OneHourBack", 0, "-1h", true}),
                         [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace mirn::integration
