#include "service/startup/start_transfer_service.h"

#include <fcntl.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "service/connection/listener.h"
#include "service/state/service_state.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/loopback_adapter.h"
#include "support/recording_observer.h"
#include "support/run_on_runtime.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
using mirn::testing::connection_refused;

using mirn::testing::run_on;

// True while some socket bound to 127.0.0.1:`port` sits in TIME_WAIT.
bool time_wait_on(std::uint16_t port) {
  std::ifstream table{"/proc/net/tcp"};
  std::string line;
  std::getline(table, line);
  std::ostringstream local;
  local << "0100007F:" << std::uppercase << std::hex;
  local.width(4);
  local.fill('0');
  local << port;
  while (std::getline(table, line)) {
    std::istringstream fields{line};
    std::string slot, local_address, remote_address, state;
    fields >> slot >> local_address >> remote_address >> state;
    if (local_address == local.str() && state == "06") return true;
  }
  return false;
}

class StartTransferServiceTest : public ::testing::Test {
 protected:
  TransferServiceStart request(std::uint16_t port) {
    TransferServiceStart start;
    start.observer = observer_;
    start.settings.download_share = settings::ShareSettings{true, folder_.path()};
    start.settings.port = port;
    start.adapter = mirn::testing::loopback_adapter();
    start.shares.download = folder_.path();
    start.clock = std::make_shared<SystemClock>();
    start.run_options.adapters = [] { return std::vector{mirn::testing::loopback_adapter()}; };
    return start;
  }

  [[nodiscard]] std::expected<RunningService, StartError> start(std::uint16_t port) {
    return run_on(runtime_, start_transfer_service(runtime_, request(port)), "the end of the service's start");
  }

  RunLoopOutcome stop(RunningService& running) {
    running.request_shutdown();
    return run_on(runtime_, running.join(), "the end of the service after its shutdown");
  }

  // One request that the service answers and then closes, so that the
  // service's side of the connection ends in TIME_WAIT.
  void closed_exchange(std::uint16_t port) {
    mirn::testing::HttpClient client{port};
    const std::string host = "127.0.0.1:" + std::to_string(port);
    client.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    // Throws unless the service closes in order after its reply.
    const std::string reply = client.read_until_eof();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 80);
  }

  mirn::testing::TempFolder folder_;
  std::shared_ptr<mirn::testing::RecordingObserver> observer_ = std::make_shared<mirn::testing::RecordingObserver>();
  Runtime runtime_{RuntimeSize{2, 2}};
};

TEST_F(StartTransferServiceTest, RestartsOnTheSamePortOverTimeWaitButRefusesASecondLiveListener) {
  auto first = start(0);
  ASSERT_TRUE(first) << first.error().cause;
  const std::uint16_t port = first->state()->settings.port;
  ASSERT_NE(port, 0);
  closed_exchange(port);
  ASSERT_TRUE(mirn::testing::eventually([port] { return time_wait_on(port); }));

  auto second = start(port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().step, StartFailure::listener);
  auto rival = open_listener(runtime_.executor(), 0x7F000001, port);
  EXPECT_FALSE(rival);
  auto free_port = open_listener(runtime_.executor(), 0x7F000001, 0);
  ASSERT_TRUE(free_port);
  // Not handed to programs started later, which would keep the port bound.
  EXPECT_EQ(::fcntl(free_port->native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  EXPECT_TRUE(stop(*first).normal());
  ASSERT_TRUE(time_wait_on(port));
  auto restarted = start(port);
  ASSERT_TRUE(restarted) << restarted.error().cause;
  closed_exchange(port);
  EXPECT_TRUE(stop(*restarted).normal());
}

TEST_F(StartTransferServiceTest, ListensOnlyOnTheAdapterAddress) {
  auto running = start(0);
  ASSERT_TRUE(running) << running.error().cause;
  const std::uint16_t port = running->state()->settings.port;
  EXPECT_TRUE(connection_refused(port, "127.0.0.2"));
  EXPECT_FALSE(connection_refused(port));
  EXPECT_TRUE(stop(*running).normal());
  EXPECT_TRUE(connection_refused(port));
}

TEST_F(StartTransferServiceTest, StateFailureClosesTheListener) {
  std::uint16_t port = 0;
  {
    auto probe = open_listener(runtime_.executor(), 0x7F000001, 0);
    ASSERT_TRUE(probe);
    port = probe->local_endpoint().port();
  }
  auto start_request = request(port);
  start_request.shares.download = folder_.at("missing");
  auto failed =
      run_on(runtime_, start_transfer_service(runtime_, std::move(start_request)), "the end of a start that fails");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, StartFailure::service_state);
  EXPECT_FALSE(failed.error().cause.empty());
  EXPECT_TRUE(open_listener(runtime_.executor(), 0x7F000001, port));
}

}  // namespace
}  // namespace mirn::service
