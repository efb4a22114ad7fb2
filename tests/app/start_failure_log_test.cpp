// A start that fails inside the service says in the log which step failed,
// and nothing else about it. The adapter is the loopback one: both failures
// happen before any phone is served, on a real listener and real folders.

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/command_errors/command_texts.h"
#include "app_fixture.h"
#include "service/connection/listener.h"

namespace mirn::app::testing {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

network::NetworkAdapter loopback_adapter() {
  auto adapter = private_adapter("lo", "Privat");
  adapter.id = "lo|127.0.0.1";
  adapter.address = kLoopback;
  adapter.prefix_length = 8;
  adapter.netmask = 0xFF000000;
  adapter.network_id = "{5F0D9A3B-0C1E-4E56-9C1B-2D4C7A9E1F20}|127.0.0.0/8";
  return adapter;
}

class StartFailureLogTest : public AppFixture {
 protected:
  // Stores settings that start on `port` with `inbox` on the trusted
  // loopback network, and gives the warnings of one start.
  std::vector<std::string> warnings_of_a_start(std::uint16_t port, const std::string& inbox) {
    const auto adapter = loopback_adapter();
    auto settings = settings::default_settings();
    settings.port = port;
    settings.profiles[0].download_share = {false, ""};
    settings.profiles[0].upload_share = {true, inbox};
    settings.trusted_networks = {{adapter.network_id, "Heimnetz", "Privat", std::nullopt}};
    EXPECT_TRUE(settings::store_settings(settings_path(), settings));
    make_state(settings::load_settings(settings_path()), counting_system());
    set_adapters({adapter});

    mirn::testing::recording_log().take();
    const auto reply = call("start_service");
    EXPECT_EQ(reply, command_error_reply(R"({"code":"SERVICE_START_FAILED","message":"Der Dienst konnte nicht )"
                                         R"(gestartet werden.","context":null})"));
    if (reply.kind == PageReply::Kind::result) (void)call("stop_service", R"({"force":true})");
    std::vector<std::string> warnings;
    for (const auto& line : mirn::testing::recording_log().take()) {
      if (line.level == spdlog::level::warn) warnings.push_back(line.text);
    }
    return warnings;
  }
};

TEST_F(StartFailureLogTest, TheLogTellsATakenPortFromAWorkFolderThatCouldNotBeMade) {
  struct Case {
    const char* what;
    bool port_taken;
    bool work_folder_blocked;  // a file where the work folder must go
    std::string_view step;
  };
  const Case cases[] = {
      {"port taken", true, false, "listener"},
      {"work folder blocked", false, true, "service_state"},
  };
  for (const auto& c : cases) {
    const std::string inbox = folder_.make_folder(std::string("inbox-") + (c.port_taken ? "port" : "work"));
    if (c.work_folder_blocked) std::ofstream(inbox + "/.mirn") << "x";
    boost::asio::io_context io;
    auto rival = service::open_listener(io.get_executor(), kLoopback, 0);
    ASSERT_TRUE(rival) << rival.error().message();
    const std::uint16_t port = rival->local_endpoint().port();
    if (!c.port_taken) rival->close();

    const auto warnings = warnings_of_a_start(port, inbox);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            std::string(texts::kCommandFailureLog) +
                            " error_code=ServiceStartFailed operation=\"service start\" step=" + std::string(c.step)}))
        << c.what;
    EXPECT_TRUE(shell_->calls().empty()) << c.what;
    EXPECT_FALSE(state_->service_running) << c.what;
  }
}

}  // namespace
}  // namespace mirn::app::testing
