// Uploads of several phones at once on the real service over loopback:
// phones that upload at full speed leave room for another phone's creates
// and completes, and a chunk body that only trickles in to keep its permit
// taken ends as timed out.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/api/upload/live_upload_service.h"
#include "service/state/service_state.h"
#include "support/eventually.h"

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t chunk_size = 8'388'608;

std::string create_json(const std::string& name, std::uint64_t size) {
  return R"({"name":")" + name + R"(","size":)" + std::to_string(size) + R"(,"lastModified":1})";
}

// One phone's own connection, for a thread of its own: opened anew when the
// server closed the one before.
class PhoneConnection {
 public:
  PhoneConnection(LiveUploadService& live, Phone phone) : live_(live), phone_(std::move(phone)) {}

  Response exchange(const std::string& raw) {
    if (!connection_) connection_.emplace(live_.port, phone_.source);
    connection_->send(raw);
    auto response = connection_->receive();
    if (!response.keep_alive()) connection_.reset();
    return response;
  }

  std::optional<std::string> create(const std::string& name, std::uint64_t size) {
    auto created = exchange(live_.request_text("POST", "/api/v1/uploads", &phone_, create_json(name, size),
                                               "Content-Type: application/json\r\n"));
    if (created.result_int() != 200) return std::nullopt;
    return nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
  }

  Response chunk(const std::string& id, std::uint64_t offset, std::string_view body) {
    return exchange(live_.chunk_text(phone_, id, std::to_string(offset), body));
  }

  Response cancel(const std::string& id) {
    return exchange(live_.request_text("DELETE", "/api/v1/uploads/" + id, &phone_));
  }

 private:
  LiveUploadService& live_;
  Phone phone_;
  std::optional<HttpClient> connection_;
};

// Seven phones' worth of chunks stream from four addresses, each upload two
// full chunks and then cancelled, so the inbox stays small; the disk work of
// their pieces keeps the upload work permits busy most of the time.
class StreamingUploads {
 public:
  explicit StreamingUploads(LiveUploadService& live) {
    const std::vector<std::pair<const char*, int>> addresses{
        {"127.0.0.2", 2}, {"127.0.0.3", 2}, {"127.0.0.4", 2}, {"127.0.0.5", 1}};
    int index = 0;
    for (const auto& [source, streams] : addresses) {
      const auto phone = live.log_in(source);
      for (int i = 0; i < streams; ++i) {
        threads_.emplace_back([this, &live, phone, index] { stream(live, phone, index); });
        ++index;
      }
    }
  }
  ~StreamingUploads() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  int chunks_written() const { return chunks_.load(); }

 private:
  void stream(LiveUploadService& live, const Phone& phone, int index) {
    PhoneConnection connection(live, phone);
    const std::string body(chunk_size, 's');
    for (int round = 0; !stop_; ++round) {
      const auto id =
          connection.create("strom-" + std::to_string(index) + "-" + std::to_string(round) + ".bin", 2 * chunk_size);
      if (!id) continue;
      for (std::uint64_t offset = 0; offset < 2 * chunk_size && !stop_; offset += chunk_size) {
        if (connection.chunk(*id, offset, body).result_int() != 200) break;
        ++chunks_;
      }
      connection.cancel(*id);
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<int> chunks_ = 0;
  std::vector<std::thread> threads_;
};

// How often permits that are only tried would be found taken here depends
// on how long the disk work takes on this machine;
// UploadOverLoopback.CreateAndCompleteWaitForTheUploadWorkPermitsOfOtherDiskWork
// shows the wait itself, with every permit held.
TEST(BusyUploadsOverLoopback, CreatesAndCompletesBesideSevenStreamingChunksAreNeverBusy) {
  LiveUploadService live;
  const auto quiet = live.log_in("127.0.0.6");
  StreamingUploads streams(live);
  ASSERT_TRUE(eventually([&] { return streams.chunks_written() >= 7; }));

  PhoneConnection phone(live, quiet);
  const std::string content(3000, 'q');
  std::vector<std::string> refusals;
  for (int round = 0; round < 40; ++round) {
    const std::string name = "ruhig-" + std::to_string(round) + ".bin";
    auto created = phone.exchange(live.request_text(
        "POST", "/api/v1/uploads", &quiet, create_json(name, content.size()), "Content-Type: application/json\r\n"));
    if (created.result_int() != 200) {
      refusals.push_back("create " + code_of(created));
      continue;
    }
    const auto id = nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
    auto written = phone.chunk(id, 0, content);
    if (written.result_int() != 200) {
      refusals.push_back("chunk " + code_of(written));
      continue;
    }
    auto completed = phone.exchange(live.request_text("POST", "/api/v1/uploads/" + id + "/complete", &quiet));
    if (completed.result_int() != 200) refusals.push_back("complete " + code_of(completed));
  }
  const int streamed = streams.chunks_written();
  streams.stop();
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first: " << refusals.front();
  EXPECT_GT(streamed, 7) << "the other phones stopped streaming";
}

// The floor with a short grace and window, so that a trickling body ends
// within seconds instead of twenty.
LiveServiceSetup floored_setup(std::chrono::seconds grace, std::chrono::seconds window) {
  LiveServiceSetup setup;
  setup.router.chunk_body_floor = {.bytes = 65'536, .window = window, .grace = grace};
  return setup;
}

// Every service-wide chunk permit is held by a chunk that announced its
// body with "Expect: 100-continue" and sends one byte of it after the
// "100 Continue": each ends with 408 and gives its permit back, and another
// phone's chunk, refused while they trickled, then goes through. The grace
// leaves the setting up of all eight chunks time on a busy machine; the
// logins and uploads are made before the first of them, so that the grace
// need not cover them too.
TEST(BusyUploadsOverLoopback, ATricklingChunkTimesOutAndAnotherPhonesChunkGoesThrough) {
  LiveUploadService live{floored_setup(3s, 1s)};
  std::vector<std::pair<Phone, std::string>> uploads;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    const auto phone = live.log_in(source);
    for (int i = 0; i < 4; ++i)
      uploads.emplace_back(phone, live.create_id(phone, "tropf-" + std::to_string(i) + ".bin", chunk_size));
  }
  const auto other = live.log_in("127.0.0.4");
  const std::string content(5000, 'o');
  const std::string id = live.create_id(other, "andere.bin", content.size());

  std::vector<std::unique_ptr<HttpClient>> trickling;
  std::vector<std::string> trickled_ids;
  for (const auto& [phone, trickled_id] : uploads) {
    const std::string head = live.chunk_text(phone, trickled_id, "0", std::string(chunk_size, 't'));
    auto connection = std::make_unique<HttpClient>(live.port, phone.source);
    connection->send(head.substr(0, head.size() - chunk_size - 2) + "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection->read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    connection->send("t");
    trickling.push_back(std::move(connection));
    trickled_ids.push_back(trickled_id);
  }
  EXPECT_EQ(live.state->limits.chunk_write_permits->available_permits(), 0u);

  auto refused = live.chunk(other, id, 0, content);
  EXPECT_EQ(refused.result_int(), 429);
  EXPECT_EQ(code_of(refused), "UPLOAD_CHUNK_BUSY");

  for (auto& connection : trickling) {
    auto reply = std::async(std::launch::async, [&] { return connection->receive(); });
    // The bound only keeps a broken floor from hanging the test until the
    // request's own time limit.
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready) << "a trickling chunk was not ended";
    const auto response = reply.get();
    EXPECT_EQ(response.result_int(), 408);
    EXPECT_EQ(code_of(response), "REQUEST_TIMEOUT");
    EXPECT_FALSE(response.keep_alive());
  }
  EXPECT_TRUE(eventually([&] { return live.state->limits.chunk_write_permits->available_permits() == 8; }));
  for (const auto& trickled : trickled_ids) EXPECT_EQ(std::filesystem::file_size(live.partial_path(trickled)), 0u);

  auto written = live.chunk(other, id, 0, content);
  EXPECT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(header_of(written, "upload-offset"), "5000");
}

// A phone on a slow link, far above the floor, with a pause before its body
// that the grace covers: its chunk is written whole.
TEST(BusyUploadsOverLoopback, AChunkOnASlowLinkAboveTheFloorIsWritten) {
  LiveUploadService live{floored_setup(1s, 1s)};
  const auto phone = live.log_in();
  std::string content(1'048'576, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7) % 251);
  const std::string id = live.create_id(phone, "langsam.bin", content.size());
  const std::string text = live.chunk_text(phone, id, "0", content);
  HttpClient connection(live.port, phone.source);
  const std::size_t head = text.size() - content.size();
  connection.send(std::string_view(text).substr(0, head));
  std::this_thread::sleep_for(500ms);
  constexpr std::size_t step = 32'768;  // every 50 ms: about ten times the floor
  for (std::size_t at = 0; at < content.size(); at += step) {
    connection.send(std::string_view(content).substr(at, step));
    std::this_thread::sleep_for(50ms);
  }
  auto written = connection.receive();
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_TRUE(written.keep_alive());
  EXPECT_TRUE(read_whole_file(live.partial_path(id)) == content);
}

}  // namespace
}  // namespace mirn::testing
