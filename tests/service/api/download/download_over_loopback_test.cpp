// The download body served by the real connection loop over loopback.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "service/api/common/header_lookup.h"
#include "service/api/download/byte_range.h"
#include "service/api/download/download_body.h"
#include "service/api/download/download_headers.h"
#include "service/connection/connection_limits.h"
#include "service/connection/limited_connection.h"
#include "service/connection/serve_connection.h"
#include "support/bounded_wait.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/test_runtime.h"

namespace mirn::api {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using mirn::testing::HttpClient;
using namespace std::chrono_literals;

struct DownloadOutcome {
  std::uint64_t bytes;
  std::optional<DownloadEnd> end;  // none: ended by the dropped guard
};

// Records the end of each download, which the test waits for, and the
// byte count of each progress record.
class EndRecorder final : public DownloadLedger {
 public:
  asio::awaitable<void> record_progress(const std::string&, std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(bytes);
    co_return;
  }
  asio::awaitable<void> finish(const std::string&, std::uint64_t bytes, DownloadEnd end) override {
    deliver({bytes, end});
    co_return;
  }
  void finish_detached(std::string, std::uint64_t bytes) override { deliver({bytes, std::nullopt}); }

  DownloadOutcome next_outcome() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, mirn::testing::kWaitBound, [&] { return !outcomes_.empty(); })) {
      mirn::testing::wait_expired("the end of a download");
    }
    DownloadOutcome outcome = outcomes_.front();
    outcomes_.erase(outcomes_.begin());
    return outcome;
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return !outcomes_.empty();
  }

  std::vector<std::uint64_t> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  void clear_progress() {
    std::lock_guard lock(mutex_);
    progress_.clear();
  }

 private:
  void deliver(DownloadOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DownloadOutcome> outcomes_;
  std::vector<std::uint64_t> progress_;
};

// Serves the whole file as a download to every request, or the span of a
// Range header.
class FileRouter final : public service::Router {
 public:
  FileRouter(std::string path, std::shared_ptr<EndRecorder> ledger, asio::any_io_executor pool,
             std::shared_ptr<const Clock> body_clock)
      : path_(std::move(path)), ledger_(std::move(ledger)), pool_(std::move(pool)), body_clock_(std::move(body_clock)) {
    if (!body_clock_) body_clock_ = clock_;
  }

  asio::awaitable<service::Reply> handle(service::IncomingRequest& request) override {
    auto file = platform::OpenFile::open_regular_for_reading(path_);
    const std::uint64_t size = (*file)->info()->size;
    const auto range = parse_range(first_header(request.header, http::field::range), size);
    auto [sender, receiver] = async::make_watch(false);
    {
      std::lock_guard lock(mutex_);
      cancel_senders_.push_back(std::move(sender));
    }
    DownloadLeaseGuard guard("lease", clock_->monotonic_now(), std::move(receiver), *permits_->try_acquire(), ledger_);
    service::Reply reply;
    reply.message.result(range->partial ? http::status::partial_content : http::status::ok);
    download_headers(reply.message.base(), "data.bin", size, *range);
    reply.stream =
        std::make_unique<DownloadBody>(std::move(guard), std::shared_ptr<const platform::OpenFile>(std::move(*file)),
                                       range->start, range->length(), pool_, body_clock_);
    co_return reply;
  }

  // The session of the latest download ends (its lease's cancel signal).
  void cancel_latest() {
    std::lock_guard lock(mutex_);
    cancel_senders_.back().send(true);
  }

  ManualClock& clock() { return *clock_; }

 private:
  std::string path_;
  std::shared_ptr<EndRecorder> ledger_;
  asio::any_io_executor pool_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<const Clock> body_clock_;  // the manual clock unless a test wants real time
  std::shared_ptr<async::Semaphore> permits_ = async::Semaphore::create(12);
  std::mutex mutex_;
  std::vector<async::WatchSender<bool>> cancel_senders_;
};

class DownloadOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/mirn-download-loopback-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    folder_ = folder_template;
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    asio::co_spawn(runtime_.io(), accept_loop(), asio::detached);
  }
  void TearDown() override {
    asio::post(runtime_.io(), [this] {
      acceptor_.close();
      shutdown_.reset();
      // On the connections' executor, where their deadline timers live.
      std::lock_guard lock(drivers_mutex_);
      drivers_.clear();
    });
    runtime_.finish();
    pool_.join();
    std::filesystem::remove_all(folder_);
  }

  // Reads, where a body needs them, run in `pool`; by default in pool_.
  // The body's clock is the router's manual clock unless `body_clock` is given.
  void serve_file(std::size_t size, std::optional<asio::any_io_executor> pool = std::nullopt,
                  std::shared_ptr<const Clock> body_clock = nullptr) {
    path_ = (folder_ / "data.bin").string();
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>((i * 13) % 251);
    std::ofstream(path_, std::ios::binary) << contents;
    contents_ = std::move(contents);
    router_ = std::make_shared<FileRouter>(path_, ledger_, pool.value_or(pool_.get_executor()), std::move(body_clock));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      auto& [error, socket] = accepted;
      if (error) co_return;
      auto admitted = co_await service::admit_connection(*limits_, "ip:127.0.0.1");
      auto security = std::make_shared<service::ConnectionSecurity>("ip:127.0.0.1", limits_->authenticated,
                                                                    std::move(admitted->unauthenticated));
      // As a request with a valid session makes it; only then does the
      // connection outlive the first 30 s.
      if (signed_in_) (void)service::mark_connection_authenticated(*security);
      auto connection = service::wrap_connection(std::move(socket), std::move(admitted->connection),
                                                 std::move(admitted->client_key), 30s, 21'600s, security, clock_);
      if (keep_drivers_) {
        std::lock_guard lock(drivers_mutex_);
        drivers_.push_back(connection);
      }
      asio::co_spawn(runtime_.io(),
                     service::serve_connection(std::move(connection), {}, router_, security, shutdown_->subscribe()),
                     asio::detached);
    }
  }

  HttpClient connect() { return HttpClient{acceptor_.local_endpoint().port()}; }

  // Moves the connections' clock and makes each kept connection look at its
  // deadlines at once, as its timers would when the time came.
  void move_connection_clock(std::chrono::seconds by) {
    clock_.advance(by);
    std::lock_guard lock(drivers_mutex_);
    for (auto& driver : drivers_) driver.recheck_deadlines();
  }

  static void send_get(HttpClient& client) {
    client.send("GET /api/v1/download?path=data.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  std::filesystem::path folder_;
  std::string path_;
  std::string contents_;
  mirn::testing::TestRuntime runtime_{1};
  asio::thread_pool pool_{2};
  tcp::acceptor acceptor_{runtime_.io()};
  ManualClock clock_;          // the connections'
  bool signed_in_ = false;     // the phone's connections carry a session
  bool keep_drivers_ = false;  // the test moves the connections' clock itself
  std::mutex drivers_mutex_;
  std::vector<service::LimitedConnection> drivers_;  // copies of the served connections
  std::shared_ptr<service::ConnectionLimits> limits_ = service::create_connection_limits(96, 12, 24);
  std::optional<async::WatchSender<bool>> shutdown_{async::make_watch(false).first};
  std::shared_ptr<EndRecorder> ledger_ = std::make_shared<EndRecorder>();
  std::shared_ptr<FileRouter> router_;
};

TEST_F(DownloadOverLoopback, CompleteDownloadsKeepTheConnectionForTheNextRequest) {
  // More than the socket takes at once: the body waits for room between
  // its sends.
  serve_file(24'000'000);
  HttpClient client = connect();
  for (int round = 0; round < 2; ++round) {
    send_get(client);
    const auto response = client.receive();
    EXPECT_TRUE(response.body() == contents_);
    EXPECT_EQ(response[http::field::content_length], "24000000");
    EXPECT_TRUE(response.keep_alive());
    const auto outcome = ledger_->next_outcome();
    EXPECT_EQ(outcome.end, DownloadEnd::complete);
    EXPECT_EQ(outcome.bytes, contents_.size());
  }
}

TEST_F(DownloadOverLoopback, ClientGoneMidBodyEndsTheDownloadAsCancelled) {
  serve_file(64 << 20);
  {
    HttpClient client = connect();
    send_get(client);
    (void)client.read_exactly(65536);
  }  // closed with most of the body unread
  const auto outcome = ledger_->next_outcome();
  EXPECT_FALSE(outcome.end.has_value());  // the dropped body's guard ended it
  EXPECT_GT(outcome.bytes, 0u);
  EXPECT_LT(outcome.bytes, contents_.size());
}

TEST_F(DownloadOverLoopback, FileShrunkDuringTheDownloadClosesTheConnection) {
  serve_file(64 << 20);
  HttpClient client = connect();
  send_get(client);
  std::size_t received = client.read_exactly(65536).size();
  std::filesystem::resize_file(path_, 32 << 20);

  // Throws unless the server closes in order: never left open for a
  // misframed next request.
  received += client.read_until_eof().size();
  EXPECT_LT(received, contents_.size());

  const auto outcome = ledger_->next_outcome();
  EXPECT_EQ(outcome.end, DownloadEnd::failed);
  EXPECT_EQ(outcome.bytes, 32u << 20);
}

// The span goes from the file to the socket without the read pool: the
// body is given a pool that never runs, so a single read queued there
// would stall the reply.
TEST_F(DownloadOverLoopback, ARangeIsSentStraightFromTheFileByteForByte) {
  asio::io_context never_run;
  const auto unused_pool = asio::make_work_guard(never_run);
  serve_file(9'000'000, never_run.get_executor());
  const std::uint64_t start = 1'234'567;
  const std::uint64_t end = 7'654'320;
  HttpClient client = connect();
  client.send("GET /api/v1/download?path=data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::to_string(start) + "-" +
              std::to_string(end) + "\r\n\r\n");
  const auto response = client.receive();
  EXPECT_EQ(response.result_int(), 206);
  EXPECT_EQ(response[http::field::content_range], "bytes 1234567-7654320/9000000");
  EXPECT_TRUE(response.body() == contents_.substr(start, end - start + 1));
  EXPECT_TRUE(response.keep_alive());
  const auto outcome = ledger_->next_outcome();
  EXPECT_EQ(outcome.end, DownloadEnd::complete);
  EXPECT_EQ(outcome.bytes, end - start + 1);
  EXPECT_EQ(never_run.poll(), 0u);
}

// The end of the lease from outside (its session ended) or by its lifetime
// reaches a download that is being sent from the file within one step:
// the reply stops short and the connection closes.
TEST_F(DownloadOverLoopback, CancelAndLifetimeEndADownloadSentFromTheFile) {
  struct Case {
    const char* name;
    std::function<void(FileRouter&)> stop;
    DownloadEnd end;
  };
  const Case cases[] = {
      {"cancel", [](FileRouter& router) { router.cancel_latest(); }, DownloadEnd::cancelled},
      {"lifetime", [](FileRouter& router) { router.clock().advance(kDownloadLifetime); }, DownloadEnd::expired},
  };
  for (const auto& c : cases) {
    serve_file(128 << 20);
    HttpClient client = connect();
    send_get(client);
    std::size_t received = client.read_exactly(65536).size();
    c.stop(*router_);
    received += client.read_until_eof().size();
    const auto outcome = ledger_->next_outcome();
    EXPECT_EQ(outcome.end, c.end) << c.name;
    // What the socket buffers held, and at most one step more.
    EXPECT_LT(outcome.bytes, 64u << 20) << c.name;
    EXPECT_LT(received, outcome.bytes + 4096) << c.name;
  }
}

// A phone that stops reading is still cut off by the idle deadline while
// the body keeps looking whether its full socket takes bytes again: the
// looks move no deadline, only bytes that went out do.
TEST_F(DownloadOverLoopback, APhoneThatStopsReadingIsCutOffAfterTheIdleTime) {
  serve_file(64 << 20);
  HttpClient client = connect();
  send_get(client);
  (void)client.read_exactly(65536);
  std::this_thread::sleep_for(300ms);  // the socket is full and the body waits for room
  clock_.advance(31s);
  const auto outcome = ledger_->next_outcome();
  EXPECT_FALSE(outcome.end.has_value());  // the dropped body's guard ended it
  EXPECT_LT(outcome.bytes, contents_.size());
}

// A phone that reads slowly but without pause keeps its download past the
// idle time: the socket takes bytes again as the phone acknowledges some,
// and those bytes are traffic. The phone reads at 32 KB/s of real time and
// the socket is as the service sets it up; only the idle time runs on the
// connections' clock, 10 s of it between two reads. In the whole case the
// phone frees far less than a third of a send buffer grown to megabytes,
// so a body that waited for the kernel to call the socket writable would
// send nothing for longer than the idle time.
TEST_F(DownloadOverLoopback, APhoneThatReadsSlowlyKeepsItsDownloadPastTheIdleTime) {
  signed_in_ = true;
  keep_drivers_ = true;
  serve_file(64 << 20, std::nullopt, std::make_shared<SystemClock>());
  constexpr std::size_t read_size = 65'536;
  std::uint64_t received = 0;
  {
    HttpClient client = connect();
    send_get(client);
    for (auto moved = 0s; moved < 60s && !ledger_->ended(); moved += 10s) {
      (void)client.read_exactly(read_size);
      received += read_size;
      std::this_thread::sleep_for(2s);
      move_connection_clock(10s);
    }
    // What the sockets held when the service gave up would still arrive
    // for a long time: the service's side tells whether it did.
    EXPECT_FALSE(ledger_->ended()) << "the download ended while the phone read it, after " << received << " bytes";
  }  // the phone goes away
  const auto outcome = ledger_->next_outcome();
  EXPECT_LT(outcome.bytes, contents_.size());
}

// A phone that takes its download slowly sees the progress move every
// quarter second or so, with the socket as the service sets it up: on
// average its progress records lie at most 400 ms of its reading apart,
// not a MiB or more as the socket takes the body in bursts. The reader
// never reads faster than its pace, so a busy machine can only make it
// slower, which brings the records closer in bytes.
TEST_F(DownloadOverLoopback, ASlowReaderHearsProgressEveryQuarterSecond) {
  struct Case {
    const char* name;
    double bytes_per_second;
    std::chrono::milliseconds reading;
  };
  const Case cases[] = {
      {"1 MB/s", 1'000'000.0, 5'000ms},
      {"250 KB/s", 250'000.0, 7'000ms},
  };
  constexpr std::size_t read_size = 16'384;
  for (const auto& c : cases) {
    serve_file(32 << 20, std::nullopt, std::make_shared<SystemClock>());
    const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(read_size) / c.bytes_per_second));
    std::size_t settled_records = 0;
    std::vector<std::uint64_t> records;
    {
      HttpClient client = connect();
      send_get(client);
      // The first second fills the socket's buffers; the pace holds after it.
      const auto start = std::chrono::steady_clock::now();
      bool settled = false;
      while (std::chrono::steady_clock::now() < start + c.reading) {
        (void)client.read_exactly(read_size);
        std::this_thread::sleep_for(pause);
        if (!settled && std::chrono::steady_clock::now() >= start + 1s) {
          settled = true;
          settled_records = ledger_->progress().size();
        }
      }
      records = ledger_->progress();
    }  // the slow download ends with its connection
    (void)ledger_->next_outcome();

    ASSERT_GT(records.size(), settled_records + 1) << c.name << ": no progress while the reader read slowly";
    const std::uint64_t from = records[settled_records];
    const std::uint64_t to = records.back();
    const std::size_t gaps = records.size() - settled_records - 1;
    const double mean_gap = static_cast<double>(to - from) / static_cast<double>(gaps);
    EXPECT_LE(mean_gap, 0.4 * c.bytes_per_second) << c.name << ": " << gaps << " gaps over " << (to - from) << " bytes";
    ledger_->clear_progress();
  }
}

}  // namespace
}  // namespace mirn::api
