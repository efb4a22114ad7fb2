#include "service/run_loop/service_loop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async/oneshot.h"
#include "common/clock.h"
#include "service/connection/listener.h"
#include "service/exchange/http_exchange.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/loopback_adapter.h"
#include "support/manual_clock.h"
#include "support/test_runtime.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using boost::system::error_code;
using mirn::testing::eventually;
using mirn::testing::HttpClient;
using mirn::testing::loopback_adapter;

constexpr network::Ipv4 kLoopback = 0x7F000001;

class FakeDuties final : public ServiceDuties {
 public:
  explicit FakeDuties(network::NetworkAdapter adapter) : adapter_(std::move(adapter)) {}

  const network::NetworkAdapter& adapter() const override { return adapter_; }
  const Clock& clock() const override { return clock_; }

  asio::awaitable<void> sweep() override {
    ++sweeps;
    if (held_sweep) {
      auto receiver = std::move(*held_sweep);
      held_sweep.reset();
      (void)co_await receiver.receive();
    }
  }

  asio::awaitable<bool> idle_time_reached() override { co_return idle.load(); }

  asio::awaitable<MonitorAnswer> check_anchors_and_networks() override {
    if (check_fails) throw std::runtime_error{"check failed"};
    co_return monitor_answer;
  }

  asio::awaitable<std::string> client_key_for_peer(network::Ipv4 peer) override {
    ++client_keys;
    co_return "ip:" + network::ipv4_to_text(peer);
  }

  // Waits until the loop cancels it.
  asio::awaitable<void> announce_held_back_updates() override {
    ++announcers_started;
    struct CountedEnd {
      ~CountedEnd() { ++ended; }
      std::atomic<int>& ended;
    } counted_end{announcers_ended};
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer forever{executor, asio::steady_timer::time_point::max()};
    co_await forever.async_wait(asio::use_awaitable);
  }

  void stop_for(StopReason reason) override {
    std::lock_guard lock{mutex_};
    stops_.push_back(reason);
  }

  std::vector<StopReason> stops() {
    std::lock_guard lock{mutex_};
    return stops_;
  }

  std::atomic<int> sweeps{0};
  std::atomic<int> client_keys{0};
  std::atomic<int> announcers_started{0};
  std::atomic<int> announcers_ended{0};
  std::atomic<bool> idle{false};
  bool check_fails = false;
  MonitorAnswer monitor_answer;
  std::optional<async::OneshotReceiver<int>> held_sweep;

 private:
  network::NetworkAdapter adapter_;
  ManualClock clock_;
  std::mutex mutex_;
  std::vector<StopReason> stops_;
};

// "/download" streams without end; anything else gets "ok".
class TrivialRouter final : public Router {
 public:
  asio::awaitable<Reply> handle(IncomingRequest& request) override {
    ++requests;
    Reply reply;
    reply.message.result(http::status::ok);
    reply.message.version(11);
    if (request.header.target() != "/download") {
      reply.message.body() = "ok";
      co_return reply;
    }
    reply.message.content_length(std::uint64_t{1} << 40);
    reply.stream = std::make_unique<Endless>();
    co_return reply;
  }

  std::atomic<int> requests{0};

 private:
  struct Endless final : ReplyStream {
    [[nodiscard]] asio::awaitable<std::expected<std::span<const asio::const_buffer>, error_code>> next_pieces()
        override {
      co_return std::span(&piece, 1);
    }
    std::string bytes = std::string(64 * 1024, 'd');
    asio::const_buffer piece = asio::buffer(bytes);
  };
};

class ServiceLoopTest : public ::testing::Test {
 protected:
  ~ServiceLoopTest() override {
    shutdown_sender_.reset();
    if (finished_.valid()) finished_.wait();
    runtime_.finish();
  }

  void start(network::NetworkAdapter adapter, ServiceLoopTiming timing = {}) {
    duties_ = std::make_shared<FakeDuties>(std::move(adapter));
    configure_duties(*duties_);
    auto listener = open_listener(runtime_.executor(), kLoopback, 0);
    ASSERT_TRUE(listener) << listener.error().message();
    port_ = listener->local_endpoint().port();
    auto [sender, receiver] = async::make_oneshot<ShutdownRequest>();
    shutdown_sender_.emplace(std::move(sender));
    finished_ = asio::co_spawn(
        runtime_.io(), run_service_loop(std::move(*listener), duties_, limits_, router_, std::move(receiver), timing),
        asio::use_future);
  }

  virtual void configure_duties(FakeDuties&) {}

  bool loop_ended() { return finished_.wait_for(10s) == std::future_status::ready; }

  HttpClient connect() const { return HttpClient{port_}; }

  bool port_refuses() const { return mirn::testing::connection_refused(port_); }

  mirn::testing::TestRuntime runtime_;
  std::shared_ptr<FakeDuties> duties_;
  std::shared_ptr<ConnectionLimits> limits_ = create_connection_limits(96, 12, 24);
  std::shared_ptr<TrivialRouter> router_ = std::make_shared<TrivialRouter>();
  std::optional<async::OneshotSender<ShutdownRequest>> shutdown_sender_;
  std::future<void> finished_;
  std::uint16_t port_ = 0;
};

TEST_F(ServiceLoopTest, ThirteenthConnectionOfOneClientKeyIsClosedUnreadUntilOneOfTwelveCloses) {
  start(loopback_adapter(kLoopback));
  std::vector<HttpClient> open;
  for (int i = 0; i < 12; ++i) {
    open.push_back(connect());
    ASSERT_EQ(open.back().get("/").body(), "ok") << i;
  }
  auto refused = connect();
  EXPECT_TRUE(refused.closed_by_server());

  open.pop_back();
  ASSERT_TRUE(eventually([&] { return limits_->total->available_permits() == 96u - 11u; }));
  auto admitted = connect();
  EXPECT_EQ(admitted.get("/").body(), "ok");
  EXPECT_EQ(router_->requests.load(), 13);
}

TEST_F(ServiceLoopTest, PeerOutsideTheSubnetIsClosedBeforeAClientKeyOrPermit) {
  start(loopback_adapter(0x0A000001));
  auto outside = connect();
  EXPECT_TRUE(outside.closed_by_server());
  EXPECT_EQ(duties_->client_keys.load(), 0);
  EXPECT_EQ(limits_->total->available_permits(), 96u);
}

TEST_F(ServiceLoopTest, IdleTimeStopsTheLoopForThatReasonThenClosesThePort) {
  start(loopback_adapter(kLoopback), ServiceLoopTiming{1ms, 3s});
  auto idle_connection = connect();
  ASSERT_EQ(idle_connection.get("/").body(), "ok");
  duties_->idle = true;
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(duties_->stops(), std::vector{StopReason::idle});
  EXPECT_TRUE(idle_connection.closed_by_server()) << "an idle connection closes at once on shutdown";
  EXPECT_TRUE(port_refuses());
}

struct MonitorCase {
  const char* name;
  bool check_fails;
  MonitorAnswer answer;
  StopReason stop;
};

class MonitorOutcomeTest : public ServiceLoopTest, public ::testing::WithParamInterface<MonitorCase> {
  void configure_duties(FakeDuties& duties) override {
    duties.check_fails = GetParam().check_fails;
    duties.monitor_answer = GetParam().answer;
  }
};

TEST_P(MonitorOutcomeTest, StopsWithTheReasonOfTheCheck) {
  start(loopback_adapter(kLoopback), ServiceLoopTiming{1ms, 3s});
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(duties_->stops(), std::vector{GetParam().stop});
  EXPECT_TRUE(port_refuses());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, MonitorOutcomeTest,
    ::testing::Values(MonitorCase{"FolderReplaced", false, {false, true}, StopReason::share_replaced},
                      MonitorCase{"FolderReplacedAndAdapterGone", false, {false, false}, StopReason::share_replaced},
                      MonitorCase{"AdapterGone", false, {true, false}, StopReason::network_lost},
                      MonitorCase{"CheckFailed", true, {true, true}, StopReason::network_lost}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(ServiceLoopTest, ShutdownCutsALongDownloadAfterTheGraceTimeThenThePortRefuses) {
  start(loopback_adapter(kLoopback), ServiceLoopTiming{15s, 50ms});
  auto downloading = connect();
  downloading.send("GET /download HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_FALSE(downloading.read_some().empty());
  shutdown_sender_->send(ShutdownRequest{});
  ASSERT_TRUE(loop_ended());
  // Throws unless the connection ends by a close or a reset.
  const std::size_t after_shutdown = downloading.discard_until_closed();
  EXPECT_LT(after_shutdown, std::size_t{1} << 30) << "the body was cut, not finished";
  EXPECT_TRUE(port_refuses());
  EXPECT_TRUE(duties_->stops().empty()) << "a requested stop records no reason";
  EXPECT_EQ(duties_->announcers_started.load(), 1);
  EXPECT_TRUE(eventually([&] { return duties_->announcers_ended.load() == 1; }, 1ms, 20s))
      << "the announcer of held-back updates ends with the loop";
}

class HeldTickTest : public ServiceLoopTest {
 protected:
  void configure_duties(FakeDuties& duties) override {
    auto [sender, receiver] = async::make_oneshot<int>();
    release_sweep_.emplace(std::move(sender));
    duties.held_sweep.emplace(std::move(receiver));
  }

  std::optional<async::OneshotSender<int>> release_sweep_;
};

TEST_F(HeldTickTest, ShutdownReadyTogetherWithANewConnectionWinsAndTheSocketIsNotServed) {
  start(loopback_adapter(kLoopback), ServiceLoopTiming{1ms, 3s});
  ASSERT_TRUE(eventually([&] { return duties_->sweeps.load() == 1; }));
  // While the tick is busy, a connection arrives and the signal is sent.
  auto late = connect();
  shutdown_sender_->send(ShutdownRequest{});
  release_sweep_->send(1);
  ASSERT_TRUE(loop_ended());
  EXPECT_TRUE(late.closed_by_server());
  EXPECT_EQ(duties_->client_keys.load(), 0);
  EXPECT_EQ(router_->requests.load(), 0);
}

}  // namespace
}  // namespace mirn::service
