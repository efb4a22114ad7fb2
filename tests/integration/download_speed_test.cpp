// The speed the journal records for a download, against the rate at which a
// slow phone really receives it: the real service, started through
// mirn_test_server, and a client on a real socket that reads 2 MiB/s.

#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_login.h"
#include "support/http_client.h"
#include "test_server_process.h"

namespace mirn::integration {
namespace {

using mirn::testing::HttpClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr double kClientRate = 2.0 * MiB;  // bytes per second
constexpr std::uint64_t kFileSize = 40 * MiB;
// By then the socket buffers on both ends are full, the service sends as
// fast as the client reads, and the smoothed speed has left behind the
// first second's burst into the buffers (some 4 MiB, two seconds of this
// client's reading): each second's sample weighs a quarter.
constexpr auto kBuffersFilled = 12s;
constexpr auto kRateWindow = 5s;
constexpr double kTolerance = 0.3;

// A record of the download as the service announced it, and when the test
// saw it.
struct Announced {
  Clock::time_point seen;
  std::string state;
  std::uint64_t transferred = 0;
  std::optional<double> bytes_per_second;
};

// What the client has received, sampled as it reads, for its rate over the
// last seconds.
class ReceiveRate {
 public:
  void add(Clock::time_point at, std::uint64_t received) {
    samples_.push_back({at, received});
    while (samples_.size() > 2 && at - samples_[1].at >= kRateWindow) samples_.pop_front();
  }
  double bytes_per_second() const {
    const auto& [first_at, first] = samples_.front();
    const auto& [last_at, last] = samples_.back();
    const double seconds = std::chrono::duration<double>(last_at - first_at).count();
    return seconds > 0 ? static_cast<double>(last - first) / seconds : 0;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t received;
  };
  std::deque<Sample> samples_;
};

class DownloadSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    cookie_ = log_in_phone(server_);
    ASSERT_FALSE(cookie_.empty());
    std::ofstream(server_.root() / "share" / "gross.bin", std::ios::binary) << std::string(kFileSize, 'x');
  }

  // The download records announced since the last call, stamped now.
  std::vector<Announced> take_announced() {
    const auto lines = server_.lines();
    std::vector<Announced> fresh;
    const auto now = Clock::now();
    for (; seen_lines_ < lines.size(); ++seen_lines_) {
      const auto& line = lines[seen_lines_];
      if (line.value("emit", "") != "transfer-updated") continue;
      const auto& transfer = line["payload"]["transfer"];
      if (transfer.value("direction", "") != "download") continue;
      Announced record{now, transfer["state"].get<std::string>(), transfer["transferredBytes"].get<std::uint64_t>(),
                       std::nullopt};
      if (transfer["bytesPerSecond"].is_number()) record.bytes_per_second = transfer["bytesPerSecond"].get<double>();
      fresh.push_back(record);
    }
    return fresh;
  }

  TestServerProcess server_;
  std::string cookie_;
  std::size_t seen_lines_ = 0;
};

TEST_F(DownloadSpeed, RecordedSpeedFollowsTheRateTheClientReceives) {
  HttpClient client{server_.port()};
  client.send("GET /api/v1/download?path=gross.bin HTTP/1.1\r\nHost: " + server_.authority() +
              "\r\nCookie: mirn_session=" + cookie_ + "\r\n\r\n");

  const std::string head = client.read_until("\r\n\r\n");
  const auto head_end = head.find("\r\n\r\n") + 4;
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  const auto started = Clock::now();
  ReceiveRate rate;
  std::uint64_t received = head.size() - head_end;  // of the body
  auto next_look = started;
  std::vector<std::pair<Announced, double>> checked;  // with the client's rate then
  std::optional<Clock::time_point> completed;
  // Reads no faster than the limit, in the pieces the socket gives, as a
  // rate-limited download of a browser or curl does.
  while (!completed || received < kFileSize) {
    const auto now = Clock::now();
    ASSERT_LT(now - started, 120s) << "received " << received;
    const double allowed = kClientRate * std::chrono::duration<double>(now - started).count();
    if (received < kFileSize && static_cast<double>(received) < allowed) {
      const std::string bytes = client.read_some();
      ASSERT_FALSE(bytes.empty()) << "the service closed after " << received << " bytes";
      received += bytes.size();
      rate.add(Clock::now(), received);
      continue;
    }
    if (now >= next_look) {
      next_look = now + 100ms;
      for (const Announced& record : take_announced()) {
        if (record.state == "complete") completed = record.seen;
        if (record.state != "active" || record.seen - started < kBuffersFilled) continue;
        checked.emplace_back(record, rate.bytes_per_second());
      }
    }
    std::this_thread::sleep_for(2ms);
  }

  ASSERT_GE(checked.size(), 8u) << "too few records announced after the buffers filled";
  for (const auto& [record, client_bytes_per_second] : checked) {
    ASSERT_TRUE(record.bytes_per_second) << record.transferred;
    const double ratio = *record.bytes_per_second / client_bytes_per_second;
    EXPECT_NEAR(ratio, 1.0, kTolerance) << "recorded " << *record.bytes_per_second << " B/s at " << record.transferred
                                        << " bytes; the client received " << client_bytes_per_second << " B/s";
  }

  // The remaining time a record gives is how long the service still sends.
  const Announced& first = checked.front().first;
  const double predicted = static_cast<double>(kFileSize - first.transferred) / *first.bytes_per_second;
  const double actual = std::chrono::duration<double>(*completed - first.seen).count();
  ASSERT_GT(actual, 3.0) << "the service had sent nearly everything when the buffers had filled";
  EXPECT_NEAR(predicted / actual, 1.0, kTolerance) << "predicted " << predicted << " s, took " << actual << " s";
}

}  // namespace
}  // namespace mirn::integration
