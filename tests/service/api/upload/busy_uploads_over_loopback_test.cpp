// Uploads of several phones at once on the real service over loopback:
// phones that upload at full speed leave room for another phone's creates
// and completes, and a chunk body that only trickles in to keep its permit
// taken ends as timed out.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/api/upload/live_upload_service.h"
#include "service/state/service_state.h"
#include "support/bounded_wait.h"
#include "support/eventually.h"

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kChunkSize = 8'388'608;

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
    const std::string body(kChunkSize, 's');
    for (int round = 0; !stop_; ++round) {
      const auto id =
          connection.create("strom-" + std::to_string(index) + "-" + std::to_string(round) + ".bin", 2 * kChunkSize);
      if (!id) continue;
      for (std::uint64_t offset = 0; offset < 2 * kChunkSize && !stop_; offset += kChunkSize) {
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

// Whether the service has read every byte sent to it on `port`: no open
// connection of its port holds received bytes in the kernel's table.
bool service_took_every_byte(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the columns' names
  char port_field[8];
  std::snprintf(port_field, sizeof port_field, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    constexpr std::string_view established = "01";
    if (!local.ends_with(port_field) || state != established) continue;
    if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) return false;
  }
  return true;
}

// A request whose body the phone holds back until "100 Continue", which the
// service sends with the first read of the body: its floor runs from then.
struct HeldBody {
  std::unique_ptr<HttpClient> connection;
  std::string upload_id;  // of a chunk
};

std::string head_only(const std::string& text, std::size_t body_size) {
  return text.substr(0, text.size() - body_size - 2) + "Expect: 100-continue\r\n\r\n";
}

// How one kind of request is trickled: who sends how many, the head, the
// bytes that keep it trickling, and which request of another phone its
// taken permits refuse meanwhile.
struct TrickleCase {
  std::string_view name;
  std::vector<std::string> sources;
  int per_phone = 0;
  std::function<HeldBody(LiveUploadService&, const Phone&, int)> start;
  std::string trickle;  // one byte of body, framed as the head says
  std::string refused;  // "chunk" or "listing"
  std::string refusal_code;
};

std::vector<TrickleCase> trickle_cases() {
  auto chunk = [](bool chunked) {
    return [chunked](LiveUploadService& live, const Phone& phone, int index) {
      HeldBody held{std::make_unique<HttpClient>(live.port, phone.source),
                    live.create_id(phone, "tropf-" + std::to_string(index) + ".bin", kChunkSize)};
      const std::string body(kChunkSize, 't');
      std::string head = head_only(live.chunk_text(phone, held.upload_id, "0", body), body.size());
      if (chunked) {
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head.replace(head.find(length), length.size(), "Transfer-Encoding: chunked\r\n");
      }
      held.connection->send(head);
      return held;
    };
  };
  auto create = [](LiveUploadService& live, const Phone& phone, int) {
    const std::string body(30'000, ' ');
    HeldBody held{std::make_unique<HttpClient>(live.port, phone.source), {}};
    held.connection->send(head_only(
        live.request_text("POST", "/api/v1/uploads", &phone, body, "Content-Type: application/json\r\n"), body.size()));
    return held;
  };
  return {
      {"chunks with a length", {"127.0.0.2", "127.0.0.3"}, 4, chunk(false), "t", "chunk", "UPLOAD_CHUNK_BUSY"},
      {"chunked chunks", {"127.0.0.2", "127.0.0.3"}, 4, chunk(true), "1\r\nt\r\n", "chunk", "UPLOAD_CHUNK_BUSY"},
      {"creates",
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
       8,
       create,
       " ",
       "listing",
       "REQUEST_LIMIT"},
  };
}

// Requests that only trickle their bodies in to keep the permits taken,
// chunks of either framing or creates: every permit of their kind is held
// and another phone is refused; once the floor's twenty seconds have passed
// on the service's clock, each ends with 408 at its next byte, closes its
// connection and gives its permits back, and the other phone's chunk and
// listing go through. The heads go out after every login and create, so
// that the clock moves only over the bodies.
class TrickledBodies : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(TrickledBodies, TimeOutAndGiveTheirPermitsBack) {
  {
    const TrickleCase& trickled = GetParam();
    LiveUploadService live{LiveServiceSetup{
        .max_upload_bytes = std::nullopt, .download_share = true, .router = {}, .wrap_guard = {}, .inbox = {}}};
    std::vector<Phone> phones;
    for (const auto& source : trickled.sources) phones.push_back(live.log_in(source));
    const auto other = live.log_in("127.0.0.9");
    const std::string content(5000, 'o');
    const std::string id = live.create_id(other, "andere.bin", content.size());
    const std::string listing = live.request_text("GET", "/api/v1/downloads?path=", &other);

    // One body at a time: a connection counts as not signed in until its
    // first request has passed the guard, and the service takes only 24 of
    // those at once; each body's "100 Continue" says its request passed.
    std::vector<HeldBody> held;
    for (const auto& phone : phones) {
      for (int i = 0; i < trickled.per_phone; ++i) {
        auto body = trickled.start(live, phone, i);
        ASSERT_EQ(body.connection->read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        body.connection->send(trickled.trickle);
        held.push_back(std::move(body));
      }
    }
    auto refused =
        trickled.refused == "chunk" ? live.chunk(other, id, 0, content) : live.exchange(other.source, listing);
    EXPECT_EQ(refused.result_int(), 429);
    EXPECT_EQ(code_of(refused), trickled.refusal_code);

    // The clock moves once the service has taken every byte sent so far,
    // the refused request's body too: a byte it had not read yet when the
    // floor passed would be left unread, and the connection reset.
    ASSERT_TRUE(eventually([&] { return service_took_every_byte(live.port); }, 1ms, kWaitBound));
    live.clock->advance(21s);
    std::vector<std::future<Response>> replies;
    for (auto& body : held) {
      body.connection->send(trickled.trickle);
      replies.push_back(std::async(std::launch::async, [&body] { return body.connection->receive(); }));
    }
    for (auto& reply : replies) {
      // Without a floor only the request's time limit of 120 s would end it.
      ASSERT_EQ(reply.wait_for(25s), std::future_status::ready) << "a trickling body was not ended";
      const auto response = reply.get();
      EXPECT_EQ(response.result_int(), 408);
      EXPECT_EQ(code_of(response), "REQUEST_TIMEOUT");
      EXPECT_FALSE(response.keep_alive());
    }
    EXPECT_TRUE(
        eventually([&] { return live.state->limits.chunk_write_permits->available_permits() == 8; }, 1ms, kWaitBound));
    for (const auto& body : held) {
      if (!body.upload_id.empty()) {
        EXPECT_EQ(std::filesystem::file_size(live.partial_path(body.upload_id)), 0u);
      }
    }

    auto written = live.chunk(other, id, 0, content);
    EXPECT_EQ(written.result_int(), 200) << written.body();
    EXPECT_EQ(header_of(written, "upload-offset"), "5000");
    EXPECT_EQ(live.exchange(other.source, listing).result_int(), 200);
  }
}

INSTANTIATE_TEST_SUITE_P(BusyUploadsOverLoopback, TrickledBodies, ::testing::ValuesIn(trickle_cases()),
                         [](const auto& info) {
                           std::string name{info.param.name};
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// False once the service has ended the connection: a send after its close
// is refused from the second on.
bool still_sends(HttpClient& connection, std::string_view bytes) {
  try {
    connection.send(bytes);
    return true;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

// Once a chunked chunk has brought its upload's length, the rest of its body
// is read in small pieces until its end; a phone that sends that rest at a
// sixteenth of the floor, each piece before the last read's window ran out,
// still falls under the floor once twenty seconds of reading have passed,
// and its chunk permit comes back long before the request's time limit.
TEST(BusyUploadsOverLoopback, TheTrickledRestOfAChunkedChunkTimesOutAndGivesItsPermitBack) {
  LiveUploadService live;
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "ein-byte.bin", 1);
  HttpClient connection(live.port, phone.source);
  std::string head = head_only(live.chunk_text(phone, id, "0", "t"), 1);
  const std::string length = "Content-Length: 1\r\n";
  head.replace(head.find(length), length.size(), "Transfer-Encoding: chunked\r\n");
  connection.send(head);
  ASSERT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("1\r\nt\r\n");
  EXPECT_EQ(live.state->limits.chunk_write_permits->available_permits(), 7u);

  // 4 KiB every nine seconds of the service's clock, for at most 72 s.
  const std::string piece = "1000\r\n" + std::string(4096, 'r') + "\r\n";
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(eventually([&] { return service_took_every_byte(live.port); }, 1ms, kWaitBound));
    live.clock->advance(9s);
    if (!still_sends(connection, piece)) break;
  }
  auto reply = std::async(std::launch::async, [&connection] { return connection.receive(); });
  // Only the request's time limit of 120 s would end it otherwise.
  ASSERT_EQ(reply.wait_for(25s), std::future_status::ready) << "the trickled rest was not ended";
  const auto response = reply.get();
  EXPECT_EQ(response.result_int(), 408);
  EXPECT_EQ(code_of(response), "REQUEST_TIMEOUT");
  EXPECT_TRUE(
      eventually([&] { return live.state->limits.chunk_write_permits->available_permits() == 8; }, 1ms, kWaitBound));
  EXPECT_EQ(std::filesystem::file_size(live.partial_path(id)), 0u);
}

// A phone on a slow link, far above the floor, with a pause before its body
// that the grace covers: its chunk is written whole. The service's clock
// moves two seconds for every 64 KiB, five times the floor's pace.
TEST(BusyUploadsOverLoopback, AChunkOnASlowLinkAboveTheFloorIsWritten) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    LiveUploadService live;
    const auto phone = live.log_in();
    std::string content(1'048'576, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7) % 251);
    const std::string id = live.create_id(phone, "langsam.bin", content.size());
    HttpClient connection(live.port, phone.source);
    std::string head = head_only(live.chunk_text(phone, id, "0", content), content.size());
    if (chunked) {
      const std::string length = "Content-Length: " + std::to_string(content.size()) + "\r\n";
      head.replace(head.find(length), length.size(), "Transfer-Encoding: chunked\r\n");
    }
    connection.send(head);
    ASSERT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    live.clock->advance(9s);
    constexpr std::size_t step = 65'536;
    for (std::size_t at = 0; at < content.size(); at += step) {
      const auto piece = std::string_view(content).substr(at, step);
      if (chunked) {
        char size_line[16];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        connection.send(std::string{size_line} + std::string{piece} + "\r\n");
      } else {
        connection.send(piece);
      }
      std::this_thread::sleep_for(50ms);
      live.clock->advance(2s);
    }
    if (chunked) connection.send("0\r\n\r\n");
    auto written = connection.receive();
    ASSERT_EQ(written.result_int(), 200) << written.body();
    EXPECT_TRUE(written.keep_alive());
    EXPECT_TRUE(read_whole_file(live.partial_path(id)) == content);
  }
}

}  // namespace
}  // namespace mirn::testing
