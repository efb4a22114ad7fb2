/*
 * Checks what the page is told through get_service_status and get_app_snapshot. The status tests
 * install a service with a chosen run loop and look at how the status call itself clears away one
 * that has ended and keeps its reason. The snapshot tests read the JSON reply and count adapter
 * listings and firewall checks, moving a manual clock to see when the caches are asked again. The
 * last test looks at a new app state directly, before any command has run.
 */
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/status/cache_refresh.h"
#include "platform/fs/scoped_environment.h"
#include "service_fixture.h"

namespace mirn::app::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kNetworkLost =
    "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.";

// Throws on a body that is not JSON, which fails the test. This JSON type sorts its keys, so a
// test of their order has to parse the body in another way.
nlohmann::json body_of(const Reply& reply) { return nlohmann::json::parse(reply.body); }

class StatusTest : public ServiceFixture {
 protected:
  StatusTest() { make_state(); }
};

TEST_F(StatusTest, RunningServiceReportsItsRecord) {
  // The false goes with a loop that keeps running; the tests whose loop ends by itself pass true.
  auto service = install_service([](auto) { return waiting_run_loop(); }, false);
  auto status = body_of(call("get_service_status"));
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["serviceId"], service->service_id);
  EXPECT_EQ(status["url"], "http://127.0.0.1:8765/");
  // The code is compared as text, since a number would lose its leading zero.
  EXPECT_EQ(status["accessCode"], "01234567");
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(state_->service_running);
}

// One row for each way a loop can end. An error without a value stands for JSON null in the reply,
// not for an empty sentence.
struct SelfStopCase {
  const char* name;
  std::optional<service::StopReason> reason;
  std::string_view state;
  std::optional<std::string_view> error;  // the page's sentence, byte for byte
};

// The page shows these sentences as they stand; the idle stop and a loop
// that recorded nothing are plain stops.
const SelfStopCase kSelfStops[] = {
    {"Idle", service::StopReason::idle, "stopped", std::nullopt},
    {"ShareReplaced", service::StopReason::share_replaced, "error",
     "Ein freigegebener Ordner wurde ersetzt oder umgeleitet. MIRN wurde sicher gestoppt."},
    {"NetworkLost", service::StopReason::network_lost, "error", kNetworkLost},
    {"ListenerFailed", service::StopReason::listener_failed, "error",
     "Der Netzwerkdienst konnte keine Verbindungen mehr annehmen."},
    {"EndedUnexpectedly", service::StopReason::ended_unexpectedly, "error",
     "Der Netzwerkdienst wurde unerwartet beendet."},
    {"NoReason", std::nullopt, "stopped", std::nullopt},
};

TEST_F(StatusTest, ServiceThatEndedByItselfIsReapedAndItsReasonShownAsThePagesSentence) {
  for (const auto& stop : kSelfStops) {
    SCOPED_TRACE(stop.name);
    // A new state for every row, because an idle stop leaves an older reason in place and would
    // then show the sentence of an earlier row.
    make_state();
    install_service([&](auto state) { return ending_run_loop(state, stop.reason); }, true);
    // This call does the work: it finds the loop ended, removes the record and clears the running
    // flag. That is why both are checked after it and not before.
    auto first = body_of(call("get_service_status"));
    EXPECT_EQ(first["state"], stop.state);
    EXPECT_EQ(first["error"], stop.error ? nlohmann::json(*stop.error) : nlohmann::json(nullptr));
    EXPECT_EQ(first["serviceId"], nullptr);
    EXPECT_FALSE(has_record());
    EXPECT_FALSE(state_->service_running);
    // The reason stays until a successful start.
    EXPECT_EQ(body_of(call("get_service_status")), first);
  }
}

TEST_F(StatusTest, IdleStopLeavesTheLastReasonAlone) {
  install_service([](auto state) { return ending_run_loop(state, service::StopReason::network_lost); }, true);
  // The status has to be asked here, so that the first service is reaped and its reason stored
  // before the second one is installed.
  ASSERT_EQ(body_of(call("get_service_status"))["error"], kNetworkLost);
  install_service([](auto state) { return ending_run_loop(state, service::StopReason::idle); }, true);
  auto status = body_of(call("get_service_status"));
  EXPECT_FALSE(has_record()) << "the idle service is reaped all the same";
  EXPECT_FALSE(state_->service_running);
  // Idle alone would give "stopped" with no error. Here the lost network was never followed by a
  // successful start, so its sentence stays.
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["error"], kNetworkLost);
}

TEST_F(StatusTest, RunLoopFailureIsLoggedAndReportedAsUnexpectedEnd) {
  mirn::testing::recording_log().take();
  // No reason is recorded here either, but the last argument makes the loop fail. That sets it
  // apart from the plain stop without a reason, which shows no error.
  install_service([](auto state) { return ending_run_loop(state, std::nullopt, true); }, true);
  auto status = body_of(call("get_service_status"));
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["error"], "Der Netzwerkdienst wurde unerwartet beendet.");
  auto lines = mirn::testing::recording_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  // Only the field is checked, not the wording of the error behind it.
  EXPECT_THAT(lines[0].text, HasSubstr("error="));
}

// Starts with one private adapter, so network list and cache counters have something to show. The
// counters stand at zero until a snapshot asks for the data.
class SnapshotTest : public ServiceFixture {
 protected:
  SnapshotTest() {
    set_adapters({private_adapter("eth0", "Privat")});
    make_state();
  }
};

TEST_F(SnapshotTest, HoldsVersionSettingsStatusNetworksAndFirewallInOrder) {
  auto reply = call("get_app_snapshot");
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply.body;
  // The ordered type keeps the keys as they were sent; with the sorting one the check of the order
  // would say nothing about the reply.
  auto snapshot = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> keys;
  for (auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("appVersion", "settings", "configurationWarning", "service", "networks",
                                           "firewall", "networkProfileFile"));
  EXPECT_EQ(snapshot["appVersion"], "0.3.0-rc.2");
  EXPECT_EQ(snapshot["settings"]["port"], 8765);
  EXPECT_EQ(snapshot["configurationWarning"], nullptr);
  EXPECT_EQ(snapshot["service"]["state"], "stopped");
  EXPECT_EQ(snapshot["networks"][0]["name"], "eth0");
  EXPECT_EQ(snapshot["firewall"]["configured"], false);
  EXPECT_EQ(snapshot["firewall"]["detail"], "Keine passende Firewallregel gefunden.");
}

TEST_F(SnapshotTest, AFirewallThatCannotBeReadShowsTheSystemError) {
  // Valid JSON, but the name is a number where a text belongs, so reading the rules fails. The
  // snapshot still comes, with the failure as the firewall's detail.
  std::ofstream(folder_.path() + "/firewall-rules.json") << R"([{"name": 1}])";
  EXPECT_EQ(body_of(call("get_app_snapshot"))["firewall"]["detail"],
            "Firewallstatus konnte nicht geprüft werden: Die Firewallregeln konnten nicht aufgezählt werden "
            "(Systemfehler 0x8007000D).");
}

// XDG_CONFIG_HOME wins over HOME, HOME gets .config added, and with neither the path is null. The
// three answers come from one state without the clock moving, so the path is worked out anew for
// each snapshot.
TEST_F(SnapshotTest, NamesTheProfileFileAsTheProgramResolvesIt) {
  mirn::testing::ScopedEnvironment environment;
  environment.set("HOME", "/home/nutzer");
  environment.set("XDG_CONFIG_HOME", "/srv/konfig");
  EXPECT_EQ(body_of(call("get_app_snapshot"))["networkProfileFile"],
            "/srv/konfig/de.mirn.desktop/network-profiles.json");
  environment.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(body_of(call("get_app_snapshot"))["networkProfileFile"],
            "/home/nutzer/.config/de.mirn.desktop/network-profiles.json");
  environment.unset("HOME");
  EXPECT_EQ(body_of(call("get_app_snapshot"))["networkProfileFile"], nullptr);
}

// A private adapter whose network has no known profile is refused for that,
// with the place where such a profile is described.
TEST_F(SnapshotTest, StartOnANetworkWithoutProfileSaysWhatIsMissingAndWhere) {
  mirn::testing::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", "/srv/konfig");
  // The profile gets a real folder to share, which leaves the network as the thing under test.
  edit_settings([this](settings::AppSettings& settings) {
    settings.profiles[0].download_share = {.enabled = true, .path = folder_.path()};
  });
  const std::string missing_profile =
      "Für das Netzwerk an eth0 ist kein Netzwerkprofil bekannt. Beschreiben Sie es in der Profildatei "
      "/srv/konfig/de.mirn.desktop/network-profiles.json.";
  // Both cases give the same code, so the message alone tells an adapter without a profile from
  // having no adapter at all.
  struct Case {
    std::vector<network::NetworkAdapter> adapters;
    std::string message;
  } cases[] = {
      {{private_adapter("eth0", "Netzwerkprofil unbekannt", false)}, missing_profile},
      {{}, std::string(texts::kNetworkUnavailable)},
  };
  for (const auto& c : cases) {
    // The list is swapped without moving the clock, so the second start must not go by the
    // adapters of the first.
    set_adapters(c.adapters);
    auto reply = call("start_service", R"({"networkApproval":null,"broadShareApproval":null})");
    ASSERT_EQ(reply.kind, PageReply::Kind::command_error) << reply.body;
    EXPECT_EQ(body_of(reply)["code"], "NETWORK_UNAVAILABLE");
    EXPECT_EQ(body_of(reply)["message"], c.message);
  }
}

TEST_F(SnapshotTest, CachesServeRepeatedReadsAndAPortChangeChecksTheFirewallAgain) {
  ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  clock_->advance(3s);
  ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  EXPECT_EQ(firewall_checks, 1);
  EXPECT_EQ(adapter_listings, 1);

  // The firewall entry is kept together with the port it was checked for, so a new port makes it
  // useless even while it is fresh. The adapter list does not depend on the port and is served
  // from its cache.
  edit_settings([](settings::AppSettings& settings) { settings.port = 9000; });
  auto reply = call("get_app_snapshot");
  EXPECT_EQ(firewall_checks, 2);
  EXPECT_EQ(adapter_listings, 1);
  EXPECT_EQ(body_of(reply)["settings"]["port"], 9000);
}

TEST_F(SnapshotTest, EntriesAreFreshForSevenWholeSeconds) {
  ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  // Ages are cut to whole seconds before they are compared: 7.9 s counts as 7 and is still fresh,
  // 8.0 s counts as 8 and is not. A limit of exactly 7.0 s would already ask again here.
  clock_->advance(7900ms);
  ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  EXPECT_EQ(firewall_checks, 1);
  EXPECT_EQ(adapter_listings, 1);
  clock_->advance(100ms);  // 8.0 s after the first query
  ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  EXPECT_EQ(firewall_checks, 2);
  EXPECT_EQ(adapter_listings, 2);
}

TEST_F(SnapshotTest, MissingActiveProfileIsSettingsInvalidAndQueriesNothing) {
  edit_settings(
      [](settings::AppSettings& settings) { settings.active_profile_id = "00000000000000000000000000000001"; });
  EXPECT_EQ(
      call("get_app_snapshot"),
      command_error_reply(
          R"({"code":"SETTINGS_INVALID","message":"Das aktive Freigabeprofil existiert nicht.","context":null})"));
  // The missing profile is found before any system query, so a refused snapshot costs none. The
  // service status does not need the profile and still answers.
  EXPECT_EQ(firewall_checks, 0);
  EXPECT_EQ(adapter_listings, 0);
  EXPECT_EQ(call("get_service_status").kind, PageReply::Kind::result);
}

TEST_F(SnapshotTest, ConfigurationWarningIsShown) {
  settings::LoadedSettings loaded;
  loaded.warning = "Die gespeicherten Einstellungen sind nicht verwendbar (x).";
  // Replaces the state made by the constructor, as the warning comes in with the loaded settings.
  make_state(std::move(loaded));
  EXPECT_EQ(body_of(call("get_app_snapshot"))["configurationWarning"],
            "Die gespeicherten Einstellungen sind nicht verwendbar (x).");
}

TEST_F(SnapshotTest, PoisonedCacheLockTurnsThatCacheOff) {
  // The exception leaves the block while the lock is held, and that is what poisons it. Returning
  // normally from the block would leave the cache usable.
  EXPECT_THROW(
      {
        auto cache = state_->network_cache.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  // No time passes between the two snapshots, so a working cache would list the adapters once.
  // Both succeed all the same, and the firewall cache, which has its own lock, still saves the
  // second check.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  EXPECT_EQ(adapter_listings, 2);
  EXPECT_EQ(firewall_checks, 1);
}

TEST(NewAppStateTest, StartsEmptyWithThePortOfTheActiveProfileOr8765) {
  struct Case {
    std::function<void(settings::AppSettings&)> edit;
    std::uint16_t port;
  };
  // An override in the active profile wins over the general port. In the last row the active
  // profile does not exist, and the result is 8765 although the general port is 9100.
  const Case cases[] = {
      {[](auto&) {}, 8765},
      {[](auto& s) { s.port = 9100; }, 9100},
      {[](auto& s) { s.profiles[0].overrides.port = 9200; }, 9200},
      {[](auto& s) { s.port = 9100, s.active_profile_id = "00000000000000000000000000000001"; }, 8765},
  };
  for (const auto& c : cases) {
    settings::LoadedSettings loaded;
    c.edit(loaded.settings);
    AppContext context;
    context.clock = std::make_shared<ManualClock>();
    // The path leads nowhere, yet a state is made: the settings are handed in already loaded.
    auto state = new_app_state(std::move(context), "/nowhere/settings.json", std::move(loaded));
    auto cache = state->firewall_cache.lock();
    ASSERT_TRUE(cache);
    EXPECT_EQ((*cache)->port, c.port);
    EXPECT_EQ((*cache)->status.detail, "Firewallstatus wurde noch nicht geprüft.");
    EXPECT_FALSE((*cache)->status.configured);
    // Without a time of checking, the entry is a placeholder that says so in its detail, not the
    // result of a query.
    EXPECT_FALSE((*cache)->checked_at);
    EXPECT_TRUE((*state->network_cache.lock())->adapters.empty());
    EXPECT_FALSE(state->service_running);
    EXPECT_FALSE(state->unsaved_changes);
    // try_lock gives the lock only if nobody holds it; value() would throw otherwise and fail the
    // test.
    EXPECT_FALSE(state->main.try_lock().value()->running.has_value());
  }
}

}  // namespace
}  // namespace mirn::app::testing
