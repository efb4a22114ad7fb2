#include "service/run_loop/run_service.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "async/oneshot.h"
#include "platform/fs/temp_folder.h"
#include "service/connection/listener.h"
#include "service/exchange/http_exchange.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/state/journal.h"
#include "service/state/service_state.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/loopback_adapter.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"
#include "support/recording_observer.h"
#include "support/test_runtime.h"

namespace mirn::service {

using async::testing::held;
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using mirn::testing::eventually;
using mirn::testing::HttpClient;
using Report = mirn::testing::ServiceReport;

constexpr network::Ipv4 kLoopback = 0x7F000001;

// Answers "ok"; the target "/fault" makes the handler throw.
class OkRouter final : public Router {
 public:
  asio::awaitable<Reply> handle(IncomingRequest& request) override {
    if (request.header.target() == "/fault") throw std::runtime_error("handler fault");
    Reply reply;
    reply.message.result(http::status::ok);
    reply.message.version(11);
    reply.message.body() = "ok";
    co_return reply;
  }
};

// The real service over a real state, with a manual clock and a tick that
// comes at once, so every pass of the test sees the tick's work.
class RunServiceTest : public ::testing::Test {
 protected:
  ~RunServiceTest() override {
    shutdown_sender_.reset();
    if (finished_.valid()) finished_.wait();
    runtime_.finish();
    pool_.join();
  }

  std::shared_ptr<ServiceState> make_state(settings::EffectiveSettings settings = {},
                                           std::optional<std::string> download_root = std::nullopt,
                                           std::optional<std::string> upload_inbox = std::nullopt) {
    ServiceStartRequest request;
    request.settings = std::move(settings);
    request.observer = observer_;
    request.clock = clock_;
    request.adapter = mirn::testing::loopback_adapter();
    request.download_root = std::move(download_root);
    request.upload_inbox = std::move(upload_inbox);
    auto created = create_service_state(std::move(request));
    EXPECT_TRUE(created) << (created ? std::string_view{} : service_state_error_text(created.error()));
    return created ? *created : nullptr;
  }

  // `adapters_present`: whether the periodic check finds the service's adapter.
  void start(std::shared_ptr<ServiceState> state, bool adapters_present = true) {
    state_ = std::move(state);
    auto listener = open_listener(runtime_.executor(), kLoopback, 0);
    ASSERT_TRUE(listener) << listener.error().message();
    port_ = listener->local_endpoint().port();
    auto [sender, receiver] = async::make_oneshot<ShutdownRequest>();
    shutdown_sender_.emplace(std::move(sender));
    ServiceRunOptions options;
    options.adapters = [adapters_present] {
      return adapters_present ? std::vector{mirn::testing::loopback_adapter()} : std::vector<network::NetworkAdapter>{};
    };
    options.timing = ServiceLoopTiming{1ms, 3s};
    finished_ = asio::co_spawn(runtime_.io(),
                               run_service(std::move(*listener), state_, limits_, std::make_shared<OkRouter>(),
                                           std::move(receiver), pool_.get_executor(), std::move(options)),
                               asio::use_future);
  }

  bool loop_ended() { return finished_.wait_for(10s) == std::future_status::ready; }

  void stop() {
    shutdown_sender_->send(ShutdownRequest{});
    ASSERT_TRUE(loop_ended());
  }

  HttpClient connect() const { return HttpClient{port_}; }

  bool port_refuses() const { return mirn::testing::connection_refused(port_); }

  mirn::testing::TempFolder temp_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<mirn::testing::RecordingObserver> observer_ = std::make_shared<mirn::testing::RecordingObserver>();
  std::shared_ptr<ServiceState> state_;
  std::shared_ptr<ConnectionLimits> limits_ =
      create_connection_limits(kTotalConnections, kConnectionsPerClientKey, kUnauthenticatedConnections);
  asio::thread_pool pool_{2};
  mirn::testing::TestRuntime runtime_;
  std::optional<async::OneshotSender<ShutdownRequest>> shutdown_sender_;
  std::future<void> finished_;
  std::uint16_t port_ = 0;
};

TEST_F(RunServiceTest, IdleTimeZeroStopsAtTheFirstTickReportedThenAClosedPort) {
  settings::EffectiveSettings settings;
  settings.idle_timeout_minutes = 0;
  start(make_state(std::move(settings)));
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(observer_->reports(), std::vector<Report>{mirn::testing::IdleStopReport{}});
  EXPECT_EQ(read_stop_reason(*state_), StopReason::idle);
  EXPECT_TRUE(port_refuses());
}

TEST_F(RunServiceTest, ReplacedDownloadShareStopsTheServiceWithoutAnyReport) {
  const auto share = temp_.make_folder("share");
  start(make_state({}, share));
  auto client = connect();
  ASSERT_EQ(client.get("/").body(), "ok") << "the service runs, its checks pass";

  std::filesystem::rename(share, temp_.at("share.old"));
  std::filesystem::create_directory(share);
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(read_stop_reason(*state_), StopReason::share_replaced);
  EXPECT_TRUE(observer_->reports().empty()) << "no lost network reported";
  EXPECT_TRUE(port_refuses());
}

// The link leads to the very folder the service anchored, now at another
// place: still a changed folder.
TEST_F(RunServiceTest, AShareOrInboxReplacedByALinkToItsMovedFolderStopsTheService) {
  for (const bool inbox : {false, true}) {
    SCOPED_TRACE(inbox ? "inbox" : "download share");
    const auto folder = temp_.make_folder(inbox ? "inbox" : "share");
    start(inbox ? make_state({}, std::nullopt, folder) : make_state({}, folder));
    auto client = connect();
    ASSERT_EQ(client.get("/").body(), "ok") << "the service runs, its checks pass";

    const auto moved = folder + ".moved";
    std::filesystem::rename(folder, moved);
    std::filesystem::create_directory_symlink(moved, folder);
    ASSERT_TRUE(loop_ended());
    EXPECT_EQ(read_stop_reason(*state_), StopReason::share_replaced);
    EXPECT_TRUE(port_refuses());
    finished_.get();
  }
}

TEST_F(RunServiceTest, LostAdapterStopsReportingTheLostNetwork) {
  start(make_state(), /*adapters_present=*/false);
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(read_stop_reason(*state_), StopReason::network_lost);
  EXPECT_EQ(observer_->reports(), std::vector<Report>{mirn::testing::NetworkLostReport{}});
}

TEST_F(RunServiceTest, TickRemovesAnExpiredSessionAndAnnouncesItsRemoval) {
  auto state = make_state();
  SessionRecord session;
  session.id = "c0ffee00-0000-4000-8000-000000000001";
  session.token = "token";
  session.created_instant = clock_->monotonic_now();
  session.last_activity_instant = session.created_instant;
  session.client_address = asio::ip::make_address("127.0.0.2");
  held(state->sessions)->emplace(session.token, session);
  clock_->advance(std::chrono::seconds{kSessionIdleLimitSeconds});
  start(state);

  ASSERT_TRUE(eventually([&] { return !observer_->reports().empty(); }));
  stop();
  EXPECT_TRUE(held(state_->sessions)->empty());
  const Report removal = SessionChange{SessionsRemoved{state_->service_id, {"c0ffee00-0000-4000-8000-000000000001"}}};
  EXPECT_EQ(observer_->reports(), std::vector{removal}) << "one removal, reported once";
  EXPECT_EQ(read_stop_reason(*state_), std::nullopt);
}

// A phone that goes quiet after a chunk the throttle held back (its
// complete never comes): the window still gets the bytes the service has.
// The second hold comes after the first was reported, so it finds the
// announcer waiting.
TEST_F(RunServiceTest, TheLastProgressOfAQuietTransferIsReportedOnceItsIntervalHasPassed) {
  start(make_state());
  runtime_.run(start_transfer(*state_, "t1", "session-1", TransferDirection::upload, "Urlaub.jpg", 54));
  const auto reported = [&](std::size_t count, std::uint64_t bytes) {
    return eventually(
        [&] {
          const auto updates = observer_->transfer_updates();
          return updates.size() == count && updates.back().transfer.transferred_bytes == bytes;
        },
        1ms, 20s);
  };
  for (const auto& [count, bytes] : {std::pair<std::size_t, std::uint64_t>{2, 27}, {3, 54}}) {
    clock_->advance(100ms);
    runtime_.run(update_transfer(*state_, "t1", bytes, std::nullopt));
    ASSERT_EQ(observer_->transfer_updates().size(), count - 1) << bytes << " bytes: held back by the throttle";
    clock_->advance(150ms);
    ASSERT_TRUE(reported(count, bytes)) << bytes << " bytes were never reported";
  }
  stop();
}

TEST_F(RunServiceTest, TwelveConnectionsOfOnePeerStayOpenTheThirteenthIsClosedUnread) {
  start(make_state());
  std::vector<HttpClient> open;
  for (int i = 0; i < 12; ++i) {
    open.push_back(connect());
    ASSERT_EQ(open.back().get("/").body(), "ok") << i;
  }
  auto refused = connect();
  EXPECT_TRUE(refused.closed_by_server());

  open.pop_back();
  ASSERT_TRUE(eventually([&] { return limits_->total->available_permits() == kTotalConnections - 11; }));
  auto admitted = connect();
  EXPECT_EQ(admitted.get("/").body(), "ok");
  stop();
}

TEST_F(RunServiceTest, AFaultInAHandlerClosesItsConnectionAndIsLoggedOnce) {
  auto& log = mirn::testing::recording_log();
  (void)log.take();
  std::vector<mirn::testing::RecordedLine> faults;
  auto collect = [&] {
    for (auto& line : log.take()) {
      if (line.text.starts_with("Task ended with a fault")) faults.push_back(std::move(line));
    }
    return !faults.empty();
  };
  start(make_state());
  auto client = connect();
  client.send("GET /fault HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.closed_by_server());
  ASSERT_TRUE(eventually(collect));
  auto other = connect();
  EXPECT_EQ(other.get("/").body(), "ok");
  stop();
  collect();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].target, log::kServiceTarget);
  EXPECT_EQ(faults[0].level, spdlog::level::err);
  EXPECT_EQ(faults[0].text, "Task ended with a fault error=handler fault");
}

}  // namespace
}  // namespace mirn::service
