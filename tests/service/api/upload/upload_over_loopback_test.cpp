// The upload routes as a phone reaches them: the real service, its guard and
// router, spoken to over real sockets on 127.0.0.0/8, with the inbox in a
// temporary folder.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/api/guard_services.h"
#include "service/api/upload/live_upload_service.h"
#include "service/state/inbox_usage_testing.h"
#include "service/state/service_state.h"
#include "support/eventually.h"
#include "support/test_runtime.h"

namespace mirn::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t kChunkSize = 8'388'608;
constexpr std::uint64_t kUploadLimit = 64ull * 1024 * 1024;
const std::string kToken32 = "0123456789abcdefABCDEF0123456789";

std::string message_of(const Response& response) {
  auto body = nlohmann::json::parse(response.body(), nullptr, false);
  return body.is_object() && body.contains("message") ? body["message"].get<std::string>() : "<no message>";
}

std::uint64_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

class UploadOverLoopback : public ::testing::Test {
 protected:
  std::shared_ptr<async::Semaphore> gate_of(const std::string& id) {
    return live.runtime().run([&]() -> asio::awaitable<std::shared_ptr<async::Semaphore>> {
      auto guard = co_await live.state->uploads.lock();
      auto it = guard->find(id);
      if (it == guard->end()) co_return nullptr;
      auto record = co_await it->second->lock();
      co_return record->chunk_gate;
    }());
  }

  // Sends a chunk's header and the first bytes of its body, and returns
  // once the guard has admitted it: the upload's gate is then held while
  // the rest of the body is still on its way.
  std::unique_ptr<HttpClient> start_chunk(const Phone& phone, const std::string& id, std::uint64_t offset,
                                          std::size_t length) {
    auto gate = gate_of(id);
    EXPECT_TRUE(gate);
    auto connection = std::make_unique<HttpClient>(live.port, phone.source);
    std::string text = live.chunk_text(phone, id, std::to_string(offset), std::string(length, 'x'));
    connection->send(std::string_view(text).substr(0, text.size() - length + 3));
    EXPECT_TRUE(eventually([&] { return gate->available_permits() == 0; }, 1ms, kWaitBound));
    return connection;
  }

  void finish_chunk(HttpClient& connection, std::size_t length) { connection.send(std::string(length - 3, 'x')); }

  bool has_cancelled_event() {
    for (const auto& update : live.observer->transfer_updates()) {
      if (update.transfer.state == service::TransferState::cancelled) return true;
    }
    return false;
  }

  LiveUploadService live{kUploadLimit};
};

TEST_F(UploadOverLoopback, CreateAnswersTheStatusAndTheSameRequestResumes) {
  const auto phone = live.log_in();
  const std::string body =
      R"({"name":"a.txt","size":5,"lastModified":1700000000000,"clientToken":")" + kToken32 + R"("})";
  auto first = live.create(phone, body);
  ASSERT_EQ(first.result_int(), 200) << first.body();
  EXPECT_EQ(header_of(first, "content-type"), "application/json");
  std::smatch match;
  const std::regex shape{R"re(\{"uploadId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})",)re"
                         R"("offset":0,"totalBytes":5,"chunkSize":8388608,"serviceId":")" +
                         live.state->service_id + R"(","lastModified":1700000000000\})"};
  ASSERT_TRUE(std::regex_match(first.body(), match, shape)) << first.body();
  const std::string id = match[1].str();
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);

  auto again = live.create(phone, body);
  EXPECT_EQ(again.result_int(), 200);
  EXPECT_EQ(again.body(), first.body());
}

TEST_F(UploadOverLoopback, CreateRefusals) {
  const auto phone = live.log_in();
  const auto create_json = [](std::string size, std::string token) {
    return R"({"name":"a.txt","size":)" + size + R"(,"lastModified":1,"clientToken":")" + token + R"("})";
  };
  Phone no_csrf = phone;
  no_csrf.csrf = "falsch";
  struct Case {
    std::string what;
    std::string request;
    unsigned status;
    std::string code;
  };
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::vector<Case> cases{
      {"31 digits",
       live.request_text("POST", "/api/v1/uploads", &phone, create_json("5", kToken32.substr(1)), json_type), 400,
       "UPLOAD_TOKEN_INVALID"},
      {"33 digits", live.request_text("POST", "/api/v1/uploads", &phone, create_json("5", kToken32 + "0"), json_type),
       400, "UPLOAD_TOKEN_INVALID"},
      {"over the limit",
       live.request_text("POST", "/api/v1/uploads", &phone, create_json(std::to_string(kUploadLimit + 1), ""),
                         json_type),
       413, "FILE_TOO_LARGE"},
      {"bad body before the session", live.request_text("POST", "/api/v1/uploads", nullptr, "{", json_type), 400,
       "UPLOAD_BODY_INVALID"},
      {"not JSON",
       live.request_text("POST", "/api/v1/uploads", &phone, create_json("5", ""), "Content-Type: text/plain\r\n"), 415,
       "UPLOAD_BODY_INVALID"},
      {"wrong CSRF token", live.request_text("POST", "/api/v1/uploads", &no_csrf, create_json("5", ""), json_type), 403,
       "CSRF_INVALID"},
  };
  for (const auto& c : cases) {
    auto response = live.exchange(phone.source, c.request);
    EXPECT_EQ(response.result_int(), c.status) << c.what << ": " << response.body();
    EXPECT_EQ(code_of(response), c.code) << c.what;
  }
  EXPECT_EQ(live.create(phone, create_json(std::to_string(kUploadLimit), "")).result_int(), 200);

  // Four incomplete uploads per address, whichever session made them.
  const auto same_address = live.log_in(phone.source);
  for (int i = 0; i < 3; ++i) live.create_id(same_address, "b" + std::to_string(i) + ".txt", 5);
  auto fifth = live.create(same_address, create_json("5", ""));
  EXPECT_EQ(fifth.result_int(), 429);
  EXPECT_EQ(code_of(fifth), "UPLOAD_CLIENT_LIMIT");
  const auto other_phone = live.log_in("127.0.0.3");
  EXPECT_EQ(live.create(other_phone, create_json("5", "")).result_int(), 200);
}

// An upload of one full chunk and one byte, from create to the file in the
// inbox, with the chunk rules on the way.
TEST_F(UploadOverLoopback, ChunksAtExactOffsetsCompleteIntoAByteIdenticalFile) {
  const auto phone = live.log_in();
  const std::uint64_t total = kChunkSize + 1;
  const std::string id = live.create_id(phone, "a.txt", total);
  std::string content(total, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  const std::string_view first_chunk = std::string_view(content).substr(0, kChunkSize);

  auto short_chunk = live.chunk(phone, id, 0, std::string(1'000, 'x'));
  EXPECT_EQ(short_chunk.result_int(), 400);
  EXPECT_EQ(code_of(short_chunk), "CHUNK_SIZE_INVALID");
  EXPECT_EQ(message_of(short_chunk), "Für diesen Uploadblock werden genau 8388608 Bytes erwartet.");
  auto empty = live.chunk(phone, id, 0, "");
  EXPECT_EQ(empty.result_int(), 400);
  EXPECT_EQ(code_of(empty), "EMPTY_CHUNK");
  for (std::string offset : {"-0", "0x0", "0 0"}) {
    auto response = live.exchange(phone.source, live.chunk_text(phone, id, offset, first_chunk));
    EXPECT_EQ(response.result_int(), 400) << offset;
    EXPECT_EQ(code_of(response), "OFFSET_MISSING") << offset;
  }
  auto missing = live.exchange(phone.source, live.request_text("PATCH", "/api/v1/uploads/" + id, &phone, first_chunk));
  EXPECT_EQ(code_of(missing), "OFFSET_MISSING");
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);

  auto written = live.chunk(phone, id, 0, first_chunk);
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(header_of(written, "upload-offset"), "8388608");
  EXPECT_TRUE(written.body().empty());

  auto repeated = live.chunk(phone, id, 0, first_chunk);
  EXPECT_EQ(repeated.result_int(), 409);
  EXPECT_EQ(repeated.body(), R"({"code":"OFFSET_MISMATCH","message":"Erwarteter Offset: 8388608"})");
  EXPECT_EQ(size_of(live.partial_path(id)), kChunkSize);

  auto early = live.complete(phone, id);
  EXPECT_EQ(early.result_int(), 409);
  EXPECT_EQ(code_of(early), "UPLOAD_INCOMPLETE");

  auto last = live.chunk(phone, id, kChunkSize, content.substr(kChunkSize));
  ASSERT_EQ(last.result_int(), 200) << last.body();
  EXPECT_EQ(header_of(last, "upload-offset"), std::to_string(total));

  auto completed = live.complete(phone, id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(completed.body(), match, std::regex{R"re(\{"name":"(a \([0-9a-f]{12}\)\.txt)"\})re"}))
      << completed.body();
  EXPECT_EQ(read_whole_file(live.inbox_path + "/" + match[1].str()), content);
  EXPECT_FALSE(exists_no_follow(live.partial_path(id)));

  // A repeat from the same address answers the same name, under any of its
  // sessions; another address does not learn of it.
  EXPECT_EQ(live.complete(phone, id).body(), completed.body());
  EXPECT_EQ(live.complete(live.log_in(phone.source), id).body(), completed.body());
  auto stranger = live.complete(live.log_in("127.0.0.3"), id);
  EXPECT_EQ(stranger.result_int(), 404);
  EXPECT_EQ(code_of(stranger), "UPLOAD_NOT_FOUND");

  auto status = live.status(phone, id);
  EXPECT_EQ(status.result_int(), 200);
  EXPECT_EQ(nlohmann::json::parse(status.body())["offset"], total);
  EXPECT_EQ(service::testing::inbox_usage_snapshot(*live.state).stored_bytes, total);
}

// Chunk bodies reuse the memory of earlier chunks: a later, shorter chunk
// must carry its own bytes only, none left over from the one before.
TEST_F(UploadOverLoopback, ChunksInReusedMemoryCarryOnlyTheirOwnBytes) {
  const auto phone = live.log_in();
  const std::uint64_t total = 2 * kChunkSize + 5;
  const std::string id = live.create_id(phone, "b.bin", total);
  std::string content(total, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / kChunkSize * 91) & 0xFF);
  for (std::uint64_t offset = 0; offset < total; offset += kChunkSize) {
    auto written = live.chunk(phone, id, offset, std::string_view(content).substr(offset, kChunkSize));
    ASSERT_EQ(written.result_int(), 200) << offset << ": " << written.body();
  }
  EXPECT_EQ(size_of(live.partial_path(id)), total);
  auto completed = live.complete(phone, id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_TRUE(read_whole_file(live.inbox_path + "/" + name) == content);
}

std::string pattern_of(std::uint64_t length) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return content;
}

constexpr std::size_t kMib = 1024 * 1024;

// A chunk sent with its length goes to the disk while it arrives: its
// first pieces are in the partial file before the phone sent the rest.
TEST_F(UploadOverLoopback, AChunkIsWrittenWhileItArrives) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "w.bin", kChunkSize);
  const std::string content = pattern_of(kChunkSize);
  const std::string text = live.chunk_text(phone, id, "0", content);
  const std::size_t header_size = text.size() - kChunkSize;

  HttpClient connection(live.port, phone.source);
  connection.send(std::string_view(text).substr(0, header_size + 3 * kMib));
  EXPECT_TRUE(eventually([&] { return size_of(live.partial_path(id)) >= 2 * kMib; }));
  EXPECT_LE(size_of(live.partial_path(id)), 3 * kMib);
  connection.send(std::string_view(text).substr(header_size + 3 * kMib));
  auto written = connection.receive();
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(header_of(written, "upload-offset"), "8388608");
  EXPECT_TRUE(read_whole_file(live.partial_path(id)) == content);
}

// A chunk that stops half-way, its first pieces already written, leaves
// the upload as it was: the partial file is cut back to the chunk's offset
// before the reply, and the same chunk sent again completes the file.
TEST_F(UploadOverLoopback, AChunkThatStopsHalfWayIsCutBackToItsOffset) {
  const auto phone = live.log_in();
  const std::uint64_t total = kChunkSize + 5 * kMib;
  const std::string id = live.create_id(phone, "h.bin", total);
  const std::string content = pattern_of(total);
  ASSERT_EQ(live.chunk(phone, id, 0, std::string_view(content).substr(0, kChunkSize)).result_int(), 200);

  const std::string second = content.substr(kChunkSize);
  const std::string text = live.chunk_text(phone, id, std::to_string(kChunkSize), second);
  HttpClient connection(live.port, phone.source);
  connection.send(std::string_view(text).substr(0, text.size() - second.size() + 3 * kMib));
  EXPECT_TRUE(eventually([&] { return size_of(live.partial_path(id)) >= kChunkSize + 2 * kMib; }));
  connection.stop_sending();
  auto stopped = connection.receive();
  EXPECT_EQ(stopped.result_int(), 400);
  EXPECT_EQ(code_of(stopped), "CHUNK_BODY_INVALID");
  EXPECT_TRUE(connection.closed_by_server());
  EXPECT_EQ(size_of(live.partial_path(id)), kChunkSize);
  EXPECT_EQ(nlohmann::json::parse(live.status(phone, id).body())["offset"], kChunkSize);
  EXPECT_EQ(service::testing::inbox_usage_snapshot(*live.state).reserved_bytes, kChunkSize);

  auto again = live.chunk(phone, id, kChunkSize, second);
  ASSERT_EQ(again.result_int(), 200) << again.body();
  auto completed = live.complete(phone, id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_TRUE(read_whole_file(live.inbox_path + "/" + name) == content);
}

// A chunk refused before its body is read still has its body read to the
// end: the connection serves the next request, and a body that stops early
// is answered as unreadable, as when the body is read first.
TEST_F(UploadOverLoopback, AChunkRefusedBeforeItsBodyReadsTheBodyToItsEnd) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "r.bin", kChunkSize);
  struct Case {
    const char* name;
    const char* offset;
    std::uint64_t length;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"offset ahead", "5", kChunkSize, 409, "OFFSET_MISMATCH"},
      {"one byte over a chunk", "0", kChunkSize + 1, 413, "CHUNK_TOO_LARGE"},
      {"too short", "0", 1000, 400, "CHUNK_SIZE_INVALID"},
      {"no offset", "x", kChunkSize, 400, "OFFSET_MISSING"},
  };
  HttpClient connection(live.port, phone.source);
  for (const auto& c : cases) {
    connection.send(live.chunk_text(phone, id, c.offset, std::string(c.length, 'r')));
    auto refused = connection.receive();
    EXPECT_EQ(refused.result_int(), c.status) << c.name;
    EXPECT_EQ(code_of(refused), c.code) << c.name;
    EXPECT_TRUE(refused.keep_alive()) << c.name;
  }
  connection.send(live.request_text("GET", "/api/v1/uploads/" + id, &phone));
  auto status = connection.receive();
  ASSERT_EQ(status.result_int(), 200) << status.body();
  EXPECT_EQ(nlohmann::json::parse(status.body())["offset"], 0);
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);

  const std::string text = live.chunk_text(phone, id, "5", std::string(kChunkSize, 'r'));
  HttpClient stopping(live.port, phone.source);
  stopping.send(std::string_view(text).substr(0, text.size() - kChunkSize / 2));
  stopping.stop_sending();
  auto unreadable = stopping.receive();
  EXPECT_EQ(unreadable.result_int(), 400);
  EXPECT_EQ(code_of(unreadable), "CHUNK_BODY_INVALID");
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);
}

// A client that waits for "100 Continue" gets it once its chunk has passed
// every check that needs no body; a chunk refused before that gets only
// its final reply, and the connection closes without the body ever being
// asked for.
TEST_F(UploadOverLoopback, AChunkThatExpectsContinueGetsItOnlyWhenItPassesItsChecks) {
  const auto phone = live.log_in();
  const std::uint64_t total = 5000;
  const std::string id = live.create_id(phone, "c.bin", total);
  const std::string content = pattern_of(total);
  const auto head_of = [&](const Phone& sender, std::string_view offset, std::uint64_t length) {
    const std::string text =
        live.request_text("PATCH", "/api/v1/uploads/" + id, &sender, std::string(length, 'c'),
                          "upload-offset: " + std::string{offset} + "\r\nExpect: 100-continue\r\n");
    return text.substr(0, text.size() - length);
  };
  Phone forged = phone;
  forged.csrf = kToken32;
  struct Case {
    const char* name;
    const Phone* sender;
    const char* offset;
    std::uint64_t length;
    const char* status_line;
    const char* code;
  };
  const Case cases[] = {
      {"csrf", &forged, "0", total, "HTTP/1.1 403", "CSRF_INVALID"},
      {"offset ahead", &phone, "7", total, "HTTP/1.1 409", "OFFSET_MISMATCH"},
      {"too short", &phone, "0", 10, "HTTP/1.1 400", "CHUNK_SIZE_INVALID"},
      {"over the body limit", &phone, "0", kChunkSize + 2048, "HTTP/1.1 413", "CHUNK_BODY_INVALID"},
  };
  for (const auto& c : cases) {
    HttpClient connection(live.port, phone.source);
    connection.send(head_of(*c.sender, c.offset, c.length));
    const std::string reply = connection.read_until_eof();  // the server closes, the body still unsent
    EXPECT_TRUE(reply.starts_with(c.status_line)) << c.name << ": " << reply;
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_NE(reply.find(c.code), std::string::npos) << c.name;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
  }
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);

  HttpClient connection(live.port, phone.source);
  connection.send(head_of(phone, "0", total));
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(content);
  auto written = connection.receive();
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(header_of(written, "upload-offset"), "5000");
  EXPECT_TRUE(written.keep_alive());
  EXPECT_TRUE(read_whole_file(live.partial_path(id)) == content);
}

// Chunks whose bodies are slow to come hold their uploads' gates, but no
// upload work permit while they wait for bytes: with four of them from two
// addresses, a third phone creates, sends a chunk and completes.
TEST_F(UploadOverLoopback, SlowChunksLeaveTheUploadWorkPermitsToOtherPhones) {
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    const auto phone = live.log_in(source);
    for (const char* name : {"slow-1.bin", "slow-2.bin"}) {
      slow.push_back(start_chunk(phone, live.create_id(phone, name, kChunkSize), 0, kChunkSize));
    }
  }
  // Every slow chunk has passed its checks and waits for the rest of its body.
  EXPECT_TRUE(
      eventually([&] { return service::testing::inbox_usage_snapshot(*live.state).reserved_bytes == 4 * kChunkSize; }));

  const auto other = live.log_in("127.0.0.4");
  const std::string content = pattern_of(3000);
  const std::string id = live.create_id(other, "quick.bin", content.size());
  auto chunk = live.chunk(other, id, 0, content);
  EXPECT_EQ(chunk.result_int(), 200) << chunk.body();
  auto completed = live.complete(other, id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_TRUE(read_whole_file(live.inbox_path + "/" + name) == content);
}

// Disk work of other chunks that holds every upload work permit delays a
// chunk that is already arriving; it is written once a permit is free
// instead of being refused.
TEST_F(UploadOverLoopback, AChunkWaitsForTheUploadWorkPermitsOfOtherDiskWork) {
  const auto phone = live.log_in();
  const std::string content = pattern_of(3000);
  const std::string id = live.create_id(phone, "w.bin", content.size());
  std::vector<async::Permit> held;
  while (auto permit = live.state->limits.upload_io_permits->try_acquire()) held.push_back(std::move(*permit));
  ASSERT_EQ(held.size(), 4u);

  HttpClient connection(live.port, phone.source);
  connection.send(live.chunk_text(phone, id, "0", content));
  EXPECT_TRUE(
      eventually([&] { return service::testing::inbox_usage_snapshot(*live.state).reserved_bytes == content.size(); }));
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);
  held.clear();
  auto written = connection.receive();
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_TRUE(read_whole_file(live.partial_path(id)) == content);
}

// The same holds for an upload's creation and its completion: while other
// disk work holds every upload work permit they wait for one instead of
// being refused as busy.
TEST_F(UploadOverLoopback, CreateAndCompleteWaitForTheUploadWorkPermitsOfOtherDiskWork) {
  const auto phone = live.log_in();
  const std::string content = pattern_of(3000);
  const std::string id = live.create_id(phone, "fertig.bin", content.size());
  ASSERT_EQ(live.chunk(phone, id, 0, content).result_int(), 200);
  std::vector<async::Permit> held;
  while (auto permit = live.state->limits.upload_io_permits->try_acquire()) held.push_back(std::move(*permit));
  ASSERT_EQ(held.size(), 4u);

  HttpClient creating(live.port, phone.source);
  creating.send(live.request_text("POST", "/api/v1/uploads", &phone, R"({"name":"neu.bin","size":5,"lastModified":1})",
                                  "Content-Type: application/json\r\n"));
  HttpClient completing(live.port, phone.source);
  completing.send(live.request_text("POST", "/api/v1/uploads/" + id + "/complete", &phone));
  // Time for both to reach the permits; a refusal would be on its way by then.
  std::this_thread::sleep_for(200ms);
  held.clear();

  auto created = creating.receive();
  EXPECT_EQ(created.result_int(), 200) << created.body();
  auto completed = completing.receive();
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_TRUE(read_whole_file(live.inbox_path + "/" + name) == content);
}

TEST_F(UploadOverLoopback, OffsetsWithPlusOrLeadingZerosAreAcceptedAndAnEmptyUploadCompletes) {
  const auto phone = live.log_in();
  for (std::string offset : {"+0", "000"}) {
    const std::string id = live.create_id(phone, "p.txt", 5);
    auto response = live.exchange(phone.source, live.chunk_text(phone, id, offset, "hallo"));
    EXPECT_EQ(response.result_int(), 200) << offset << ": " << response.body();
    EXPECT_EQ(header_of(response, "upload-offset"), "5") << offset;
  }

  const std::string empty_id = live.create_id(phone, "leer.txt", 0);
  auto completed = live.complete(phone, empty_id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_EQ(read_whole_file(live.inbox_path + "/" + name), "");
}

// Received files are the user's: a finished file gets the mode of a new file
// (0666 less the umask); only the partial file in the work folder is private.
TEST_F(UploadOverLoopback, AFinishedFileGetsTheUsersModeThePartialStaysPrivate) {
  const auto mode_of = [](const std::string& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    const mode_t before = ::umask(mask);
    const auto phone = live.log_in();
    const std::string id = live.create_id(phone, "bild.jpg", 5);
    ASSERT_EQ(live.chunk(phone, id, 0, "hallo").result_int(), 200);
    EXPECT_EQ(mode_of(live.partial_path(id)), perms::owner_read | perms::owner_write);
    auto completed = live.complete(phone, id);
    ::umask(before);
    ASSERT_EQ(completed.result_int(), 200) << completed.body();
    const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
    EXPECT_EQ(mode_of(live.inbox_path + "/" + name), static_cast<perms>(0666 & ~mask)) << std::oct << mask;
  }
}

// A chunk still arriving holds its upload's gate: another chunk and the
// completion are refused until it has ended.
TEST_F(UploadOverLoopback, AChunkStillArrivingKeepsOtherChunksAndTheCompletionOut) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "a.txt", 10);
  ASSERT_EQ(live.chunk(phone, id, 0, "0123456789").result_int(), 200);

  // The phone sends the last chunk again after a lost reply.
  auto resend = start_chunk(phone, id, 0, 10);
  auto second = live.chunk(phone, id, 0, "0123456789");
  EXPECT_EQ(second.result_int(), 429);
  EXPECT_EQ(code_of(second), "UPLOAD_CHUNK_BUSY");
  EXPECT_EQ(message_of(second), "Für diese Upload-ID wird bereits ein Block verarbeitet.");
  auto completing = live.complete(phone, id);
  EXPECT_EQ(completing.result_int(), 409);
  EXPECT_EQ(code_of(completing), "UPLOAD_CHUNK_BUSY");
  EXPECT_EQ(message_of(completing), "Für diese Upload-ID wird noch ein Block verarbeitet.");

  finish_chunk(*resend, 10);
  auto resent = resend->receive();
  EXPECT_EQ(resent.result_int(), 409);
  EXPECT_EQ(message_of(resent), "Erwarteter Offset: 10");
  EXPECT_EQ(live.complete(phone, id).result_int(), 200);
}

TEST_F(UploadOverLoopback, CancelAnswersAtOnceAndTheFileGoesWhenTheRunningChunkHasEnded) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "a.txt", kChunkSize);
  auto arriving = start_chunk(phone, id, 0, kChunkSize);

  auto cancelled = live.cancel(phone, id);
  EXPECT_EQ(cancelled.result_int(), 204);
  EXPECT_TRUE(cancelled.body().empty());
  EXPECT_TRUE(has_cancelled_event());
  EXPECT_EQ(service::testing::inbox_usage_snapshot(*live.state).reserved_files, 0u);
  EXPECT_TRUE(exists_no_follow(live.partial_path(id)));  // the chunk still holds the gate

  auto again = live.cancel(phone, id);
  EXPECT_EQ(again.result_int(), 404);
  EXPECT_EQ(code_of(again), "UPLOAD_NOT_FOUND");

  finish_chunk(*arriving, kChunkSize);
  auto chunk = arriving->receive();
  EXPECT_EQ(chunk.result_int(), 404);
  EXPECT_EQ(code_of(chunk), "UPLOAD_NOT_FOUND");
  EXPECT_TRUE(eventually([&] { return !exists_no_follow(live.partial_path(id)); }));
  EXPECT_EQ(service::testing::inbox_usage_snapshot(*live.state).reserved_bytes, 0u);
}

// A body over the router's limit is never read: the reply comes at once and
// the connection closes, since the unread bytes would follow.
TEST_F(UploadOverLoopback, AChunkBodyOverTheLimitClosesTheConnection) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "a.txt", kChunkSize);
  HttpClient connection(live.port, phone.source);
  connection.send("PATCH /api/v1/uploads/" + id + " HTTP/1.1\r\nHost: " + live.authority() + "\r\nOrigin: http://" +
                  live.authority() + "\r\nCookie: mirn_session=" + phone.cookie + "\r\nx-mirn-csrf: " + phone.csrf +
                  "\r\nupload-offset: 0\r\nContent-Length: 8389633\r\n\r\n");
  auto response = connection.receive();
  EXPECT_EQ(response.result_int(), 413);
  EXPECT_EQ(code_of(response), "CHUNK_BODY_INVALID");
  EXPECT_TRUE(connection.closed_by_server());
  // The refused chunk gave the gate back.
  EXPECT_EQ(live.chunk(phone, id, 0, std::string(kChunkSize, 'x')).result_int(), 200);
}

// A chunk in the chunked transfer coding, which declares no length, in
// pieces of 1 MiB.
std::string unsized_chunk_text(const LiveUploadService& live, const Phone& phone, const std::string& id,
                               std::string_view offset, std::string_view body) {
  std::string text = "PATCH /api/v1/uploads/" + id + " HTTP/1.1\r\nHost: " + live.authority() + "\r\nOrigin: http://" +
                     live.authority() + "\r\nCookie: mirn_session=" + phone.cookie + "\r\nx-mirn-csrf: " + phone.csrf +
                     "\r\nupload-offset: " + std::string{offset} + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += kMib) {
    const std::string_view piece = body.substr(at, kMib);
    char size[20];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    text += std::string{size} + "\r\n" + std::string{piece} + "\r\n";
  }
  return text + "0\r\n\r\n";
}

// Without a declared length a chunk is judged as a chunk read whole first
// would be, by the length its body turns out to have: refusals keep the
// connection, a body shorter or longer than the upload expects leaves the
// partial file as it was, and accepted chunks go the same way to the disk
// as those that declare their length.
TEST_F(UploadOverLoopback, ChunksWithoutADeclaredLengthAreJudgedByTheirOwnLength) {
  const auto phone = live.log_in();
  const std::uint64_t total = kChunkSize + 5;
  const std::string id = live.create_id(phone, "u.bin", total);
  const std::string content = pattern_of(total);
  const std::string first = content.substr(0, kChunkSize);
  HttpClient connection(live.port, phone.source);

  connection.send(unsized_chunk_text(live, phone, id, "0", first.substr(0, kChunkSize - 1)));
  auto short_chunk = connection.receive();
  EXPECT_EQ(code_of(short_chunk), "CHUNK_SIZE_INVALID");
  EXPECT_TRUE(short_chunk.keep_alive());
  connection.send(unsized_chunk_text(live, phone, id, "1", first));
  EXPECT_EQ(code_of(connection.receive()), "OFFSET_MISMATCH");
  connection.send(unsized_chunk_text(live, phone, id, "0", first + "x"));
  auto long_chunk = connection.receive();
  EXPECT_EQ(long_chunk.result_int(), 413);
  EXPECT_EQ(code_of(long_chunk), "CHUNK_TOO_LARGE");
  EXPECT_TRUE(long_chunk.keep_alive());
  connection.send(unsized_chunk_text(live, phone, id, "0", ""));
  EXPECT_EQ(code_of(connection.receive()), "EMPTY_CHUNK");
  EXPECT_EQ(size_of(live.partial_path(id)), 0u);

  connection.send(unsized_chunk_text(live, phone, id, "0", first));
  auto written = connection.receive();
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(header_of(written, "upload-offset"), std::to_string(kChunkSize));
  connection.send(unsized_chunk_text(live, phone, id, std::to_string(kChunkSize), content.substr(kChunkSize) + "x"));
  EXPECT_EQ(code_of(connection.receive()), "SIZE_EXCEEDED");
  EXPECT_EQ(size_of(live.partial_path(id)), kChunkSize);
  connection.send(unsized_chunk_text(live, phone, id, std::to_string(kChunkSize), content.substr(kChunkSize)));
  ASSERT_EQ(connection.receive().result_int(), 200);
  EXPECT_EQ(service::testing::inbox_usage_snapshot(*live.state).reserved_bytes, total);

  auto completed = live.complete(phone, id);
  ASSERT_EQ(completed.result_int(), 200) << completed.body();
  const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
  EXPECT_TRUE(read_whole_file(live.inbox_path + "/" + name) == content);

  const std::string other = live.create_id(phone, "v.bin", kChunkSize);
  HttpClient over(live.port, phone.source);
  over.send(unsized_chunk_text(live, phone, other, "0", std::string(kChunkSize + 1'024 + 1, 'o')));
  auto too_large = over.receive();
  EXPECT_EQ(too_large.result_int(), 413);
  EXPECT_EQ(code_of(too_large), "CHUNK_BODY_INVALID");
  EXPECT_EQ(size_of(live.partial_path(other)), 0u);
}

TEST_F(UploadOverLoopback, StatusReadsThePercentDecodedIdAndNeedsNoCsrf) {
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "a.txt", 5);
  Phone reading = phone;
  reading.csrf = "";

  char escaped[4];
  std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(id[0]));
  auto decoded = live.status(reading, escaped + id.substr(1));
  ASSERT_EQ(decoded.result_int(), 200) << decoded.body();
  EXPECT_EQ(nlohmann::json::parse(decoded.body())["offset"], 0);
  auto head = live.status(reading, id, true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(header_of(head, "content-length"), std::to_string(decoded.body().size()));

  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string raw_id;
    unsigned status;
    std::string code;
  };
  for (const auto& c : {Case{upper, 404, "UPLOAD_NOT_FOUND"}, Case{"%FF" + id, 400, "UPLOAD_ID_INVALID"},
                        Case{"never-issued", 404, "UPLOAD_NOT_FOUND"}}) {
    auto response = live.status(reading, c.raw_id);
    EXPECT_EQ(response.result_int(), c.status) << c.raw_id;
    EXPECT_EQ(code_of(response), c.code) << c.raw_id;
  }
  auto other_session = live.status(live.log_in("127.0.0.3"), id);
  EXPECT_EQ(other_session.result_int(), 403);
  EXPECT_EQ(code_of(other_session), "UPLOAD_OWNER_MISMATCH");
  // A chunk is looked up by the id as sent, so an escaped id is no upload.
  auto escaped_chunk = live.exchange(phone.source, live.chunk_text(phone, escaped + id.substr(1), "0", "hallo"));
  EXPECT_EQ(escaped_chunk.result_int(), 404);
  EXPECT_EQ(code_of(escaped_chunk), "UPLOAD_NOT_FOUND");
}

}  // namespace
}  // namespace mirn::testing

namespace mirn::testing {
namespace {

// Forwards to the service's guard services and counts the session lookups
// and the upload admissions that go through them.
class CountingGuardServices final : public api::GuardServices {
 public:
  explicit CountingGuardServices(std::shared_ptr<api::GuardServices> inner) : inner_(std::move(inner)) {}

  boost::asio::ip::address_v4 service_address() const override { return inner_->service_address(); }
  boost::asio::ip::address_v4 service_mask() const override { return inner_->service_mask(); }
  std::uint16_t service_port() const override { return inner_->service_port(); }
  api::RequestLimitSet request_limits() override { return inner_->request_limits(); }
  boost::asio::awaitable<bool> session_authenticates(std::string token, boost::asio::ip::address client) override {
    return inner_->session_authenticates(std::move(token), client);
  }
  boost::asio::awaitable<std::optional<service::SessionRecord>> lookup_session(
      std::string token, boost::asio::ip::address client) override {
    ++session_lookups;
    return inner_->lookup_session(std::move(token), client);
  }
  [[nodiscard]] boost::asio::awaitable<std::expected<api::AdmittedUpload, api::ApiError>> admit_upload_chunk(
      std::string upload_id, std::string session_id) override {
    ++upload_lookups;
    return inner_->admit_upload_chunk(std::move(upload_id), std::move(session_id));
  }

  std::atomic<int> session_lookups = 0;
  std::atomic<int> upload_lookups = 0;

 private:
  std::shared_ptr<api::GuardServices> inner_;
};

// The guard looks the chunk's session and upload up once and hands both to
// the chunk handler, which only checks them again under their locks.
TEST(ChunkRequestContext, AChunkLooksItsSessionAndItsUploadUpOnce) {
  std::shared_ptr<CountingGuardServices> counting;
  LiveUploadService live{LiveServiceSetup{
      .max_upload_bytes = std::nullopt,
      .download_share = false,
      .router = {},
      .wrap_guard = [&counting](std::shared_ptr<api::GuardServices> inner) -> std::shared_ptr<api::GuardServices> {
        counting = std::make_shared<CountingGuardServices>(std::move(inner));
        return counting;
      },
      .inbox = {}}};
  const auto phone = live.log_in();
  const std::string id = live.create_id(phone, "z.txt", 5);
  const int sessions_before = counting->session_lookups;
  const int uploads_before = counting->upload_lookups;

  auto written = live.chunk(phone, id, 0, "hallo");
  ASSERT_EQ(written.result_int(), 200) << written.body();
  EXPECT_EQ(counting->session_lookups - sessions_before, 1);
  EXPECT_EQ(counting->upload_lookups - uploads_before, 1);

  // A chunk refused by the handler's own re-check under the record's lock
  // takes no second lookup either.
  auto repeated = live.chunk(phone, id, 0, "hallo");
  EXPECT_EQ(code_of(repeated), "OFFSET_MISMATCH");
  EXPECT_EQ(counting->session_lookups - sessions_before, 2);
  EXPECT_EQ(counting->upload_lookups - uploads_before, 2);
}

}  // namespace
}  // namespace mirn::testing
