// Every blocking step of the commands against a pool that drops each job
// unrun: what the page receives and what the log says, step by step.

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/command_errors/command_texts.h"
#include "app/command_errors/settings_save_log.h"
#include "domain/settings/settings_json.h"
#include "network/network_texts.h"

namespace mirn::app::testing {
namespace {

namespace asio = boost::asio;

// A blocking pool that takes every job and destroys it at once, as a pool
// that ends with jobs still queued does.
class DroppingPool {
 public:
  explicit DroppingPool(asio::execution_context& context) : context_(&context) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  DroppingPool require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class Job>
  void execute(Job&& job) const {
    [[maybe_unused]] auto dropped = std::forward<Job>(job);
  }

  bool operator==(const DroppingPool&) const noexcept = default;

 private:
  asio::execution_context* context_;
};

std::string failure_line(std::string_view code, std::string_view operation) {
  return std::string(texts::kCommandFailureLog) + " error_code=" + std::string(code) + " operation=\"" +
         std::string(operation) + "\"";
}

std::string lost_save_line(std::string_view operation) {
  return std::string(kSettingsSaveFailedLog) + " operation=\"" + std::string(operation) + "\" cause=\"" +
         std::string(kSettingsSaveTaskLost) + "\"";
}

std::string error_body(std::string_view code, std::string_view message) {
  return nlohmann::ordered_json{{"code", code}, {"message", message}, {"context", nullptr}}.dump();
}

class UnansweredStepsTest : public AppFixture {
 protected:
  UnansweredStepsTest() {
    settings::LoadedSettings loaded;
    loaded.settings = settings::default_settings();
    loaded.settings.port = 9123;
    loaded.settings.profiles[0].download_share = {.enabled = true, .path = folder_.path()};
    loaded.settings.trusted_networks.push_back({"net-a", "Heimnetz", "Privat", "2026-01-01T00:00:00Z"});
    settings_ = loaded.settings;
    AppContext context{shell_, runtime_.executor(), DroppingPool(dropping_context_),
                       clock_, counting_system(),   stop_waits_};
    state_ = new_app_state(std::move(context), settings_path(), std::move(loaded));
    mirn::testing::recording_log().take();
  }

  static std::vector<std::string> command_warnings() {
    std::vector<std::string> warnings;
    for (const auto& line : mirn::testing::recording_log().take()) {
      if (line.target == log::kCommandsTarget && line.level == spdlog::level::warn) warnings.push_back(line.text);
    }
    return warnings;
  }

  asio::execution_context dropping_context_;
  settings::AppSettings settings_;
};

TEST_F(UnansweredStepsTest, EachCommandEndsWithItsOwnErrorAndLabel) {
  const std::string settings_args = R"({"settings":)" + settings::serialize_app_settings(settings_) + "}";
  const std::string destination = R"({"destination":")" + folder_.path() + R"(/diagnose.json"})";
  struct Case {
    std::string_view command;
    std::string args;
    std::string body;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"validate_share_settings",
       settings_args,
       error_body("SHARE_VALIDATION_FAILED", texts::kShareValidationFailed),
       {failure_line("ShareValidationFailed", "share validation task")}},
      {"export_diagnostics",
       destination,
       error_body("DIAGNOSTICS_EXPORT_FAILED", texts::kDiagnosticsExportFailed),
       {failure_line("DiagnosticsExportFailed", "diagnostics task")}},
      {"save_settings",
       settings_args,
       error_body("SETTINGS_SAVE_FAILED", texts::kSettingsSaveFailed),
       {lost_save_line("settings save"), failure_line("SettingsSaveFailed", "settings save")}},
      {"forget_trusted_network",
       "{}",
       error_body("SETTINGS_SAVE_FAILED", texts::kTrustListSaveFailed),
       {lost_save_line("trusted network removal"), failure_line("SettingsSaveFailed", "trusted network removal")}},
      {"start_service",
       R"({"networkApproval":null,"broadShareApproval":null})",
       error_body("NETWORK_UNAVAILABLE", texts::kNetworkUnavailable),
       {failure_line("NetworkUnavailable", "network selection task")}},
      {"configure_firewall",
       "{}",
       error_body("FIREWALL_CONFIGURATION_FAILED", texts::kFirewallConfigurationFailed),
       {failure_line("FirewallConfigurationFailed", "firewall task")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), command_error_reply(c.body)) << c.command;
    EXPECT_EQ(command_warnings(), c.warnings) << c.command;
  }
  EXPECT_EQ(adapter_listings, 0);
  EXPECT_EQ(firewall_configurations, 0);
}

// The status reads answer without the system's answer, and log nothing.
TEST_F(UnansweredStepsTest, TheSnapshotShowsNoNetworksAndAFirewallThatWasNotChecked) {
  auto reply = call("get_app_snapshot");
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
  const auto snapshot = nlohmann::json::parse(reply.body);
  EXPECT_EQ(snapshot["networks"], nlohmann::json::array());
  EXPECT_EQ(snapshot["firewall"]["configured"], false);
  EXPECT_EQ(snapshot["firewall"]["detail"],
            std::string(network::texts::kStatusCheckFailed) + "die Hintergrundaufgabe wurde nicht beendet");
  EXPECT_EQ(firewall_checks, 0);
  EXPECT_TRUE(command_warnings().empty());
}

}  // namespace
}  // namespace mirn::app::testing
