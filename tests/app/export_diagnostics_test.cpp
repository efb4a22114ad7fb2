#include "app/commands/export_diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "async/guarded_testing.h"
#include "common/rfc3339.h"
#include "service_fixture.h"

namespace mirn::app::testing {

using async::testing::held;
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

const Reply kExportFailed = command_error_reply(
    R"({"code":"DIAGNOSTICS_EXPORT_FAILED","message":"Die Diagnose konnte nicht gespeichert werden.","context":null})");

class DiagnosticsTest : public ServiceFixture {
 protected:
  std::string destination() const { return folder_.path() + "/exports/diagnose.json"; }
  void SetUp() override { std::filesystem::create_directory(folder_.path() + "/exports"); }
  Reply export_to(const std::string& path) {
    return call("export_diagnostics", nlohmann::json{{"destination", path}}.dump());
  }
  // None when no answer came within `bound`.
  std::optional<Reply> export_within(const std::string& path, std::chrono::seconds bound) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    dispatch_command(state_, "export_diagnostics", nlohmann::json{{"destination", path}}.dump(),
                     [answered](PageReply reply) {
                       answered->set_value({reply.kind, std::move(reply.body)});
                     });
    if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

TEST_F(DiagnosticsTest, FreshDefaultsGiveSortedCountsAndFlags) {
  make_state();
  ASSERT_EQ(export_to(destination()), result("null"));
  auto text = read_text(destination());
  EXPECT_THAT(text, StartsWith("{\n  \"appVersion\": \"0.3.0-rc.2\",\n  \"configSchema\": 4,\n  \"createdAt\": \""));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  auto report = nlohmann::json::parse(text);
  // Keys in ascending byte order at every level, two-space indentation.
  EXPECT_EQ(report.dump(2), text);
  EXPECT_EQ(report["createdAt"], format_rfc3339(clock_->wall_now()));
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["privacy"],
            "Keine Pfade, Netzwerkkennungen, IP-Adressen, Dateilisten, Dateiinhalte, Zugangscodes oder "
            "Sitzungstoken enthalten.");
  EXPECT_EQ(report["service"], (nlohmann::json{{"activeTransfers", 0}, {"sessionCount", 0}, {"state", "stopped"}}));
  EXPECT_EQ(report["settings"], (nlohmann::json{{"downloadEnabled", false},
                                                {"idleTimeoutMinutes", nullptr},
                                                {"maxUploadBytes", settings::kDefaultMaxUploadBytes},
                                                {"port", 8765},
                                                {"preferredAdapterConfigured", false},
                                                {"profileCount", 1},
                                                {"sharesUseSamePath", true},
                                                {"trustedNetworkCount", 0},
                                                {"uploadEnabled", false}}));
  EXPECT_EQ(report["firewall"], (nlohmann::json{{"configured", false}, {"matchesExpectedPort", false}}));
}

TEST_F(DiagnosticsTest, RunningServiceSessionsAndNetworksAreCountedButNeverNamed) {
  set_adapters({private_adapter("eth0", "Privat"), private_adapter("wlan0", "Netzwerkprofil unbekannt", false),
                private_adapter("eth1", "Unbekannt")});
  make_state();
  edit_settings([](settings::AppSettings& s) {
    s.trusted_networks = {
        {"{5F0D9A3B-0C1E-4E56-9C1B-2D4C7A9E1F20}|192.168.1.0/24", "Heimnetz", "Privat", "2026-01-31T10:00:00+00:00"}};
    s.profiles[0].download_share = {true, "/home/anna/Freigabe"};
    s.profiles[0].overrides.limits = settings::LimitSettings{std::nullopt, 1000, 10, 30};
  });
  auto service = install_service([](auto) { return waiting_run_loop(); }, false);
  service::SessionRecord session;
  session.id = "0f8e7d6c-5b4a-4c3d-9e2f-1a0b9c8d7e6f";
  session.token = "secret-token";
  session.client_name = "Telefon";
  session.created_instant = session.last_activity_instant = clock_->monotonic_now();
  session.client_address = boost::asio::ip::make_address("192.168.1.33");
  held(service->sessions)->emplace(session.token, session);

  ASSERT_EQ(export_to(destination()), result("null"));
  auto text = read_text(destination());
  auto report = nlohmann::json::parse(text);
  EXPECT_EQ(report["service"], (nlohmann::json{{"activeTransfers", 0}, {"sessionCount", 1}, {"state", "running"}}));
  EXPECT_EQ(report["networks"], (nlohmann::json{{"detectedCount", 3},
                                                {"domainCount", 0},
                                                {"privateCount", 1},
                                                {"publicCount", 0},
                                                {"resolvedProfileCount", 2},
                                                {"unknownCount", 1}}));
  EXPECT_EQ(report["settings"]["trustedNetworkCount"], 1);
  EXPECT_EQ(report["settings"]["downloadEnabled"], true);
  EXPECT_EQ(report["settings"]["sharesUseSamePath"], false);
  EXPECT_EQ(report["settings"]["maxUploadBytes"], nullptr);
  EXPECT_EQ(report["settings"]["idleTimeoutMinutes"], 30);
  for (const char* pattern : {R"(\d+\.\d+\.\d+\.\d+)", "/", R"(\d{8})",
                              "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"}) {
    EXPECT_FALSE(std::regex_search(text, std::regex(pattern))) << pattern;
  }
}

TEST_F(DiagnosticsTest, ExistingFileIsReplaced) {
  make_state();
  std::ofstream(destination()) << std::string(5000, '~');
  ASSERT_EQ(export_to(destination()), result("null"));
  EXPECT_EQ(read_text(destination()).find('~'), std::string::npos);
  EXPECT_NO_THROW(nlohmann::json::parse(read_text(destination())));
  EXPECT_EQ(names_in(folder_.path() + "/exports"), std::vector<std::string>{"diagnose.json"});
}

TEST_F(DiagnosticsTest, AWriteThatFailsMidwayKeepsTheOldFile) {
  make_state();
  const std::string old_bytes(5000, '~');
  std::ofstream(destination()) << old_bytes;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
  // No file of this process may grow past 64 bytes: the report's write fails after its first ones.
  rlimit limited{64, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Reply reply = export_to(destination());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_signal);

  EXPECT_EQ(reply, kExportFailed);
  EXPECT_EQ(read_text(destination()), old_bytes);
  EXPECT_EQ(names_in(folder_.path() + "/exports"), std::vector<std::string>{"diagnose.json"});
}

TEST_F(DiagnosticsTest, DestinationThatIsNoRegularFileIsRefusedWithoutBlocking) {
  make_state();
  const std::string pipe = destination();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = folder_.path() + "/exports/ordner.json";
  std::filesystem::create_directory(folder);
  for (const auto& path : {pipe, folder}) {
    SCOPED_TRACE(path);
    mirn::testing::recording_log().take();
    auto reply = export_within(path, std::chrono::seconds(10));
    if (!reply) {
      // The write job waits for a reader of the pipe; give it one, so that the runtime can end.
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "the export blocked";
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::close(reader);
      continue;
    }
    EXPECT_EQ(*reply, kExportFailed);
    auto lines = mirn::testing::recording_log().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].text, HasSubstr("operation=\"diagnostics write\""));
  }
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(names_in(folder_.path() + "/exports"), (std::vector<std::string>{"diagnose.json", "ordner.json"}));
}

TEST_F(DiagnosticsTest, UnwritableDestinationFailsWithoutPathOrSystemText) {
  make_state();
  mirn::testing::recording_log().take();
  auto missing = folder_.path() + "/fehlt/diagnose.json";
  auto reply = export_to(missing);
  EXPECT_EQ(reply, command_error_reply(R"({"code":"DIAGNOSTICS_EXPORT_FAILED","message":"Die Diagnose konnte )"
                                       R"(nicht gespeichert werden.","context":null})"));
  auto lines = mirn::testing::recording_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Desktop-Befehl fehlgeschlagen; internes Detail wird nicht protokolliert "
            "error_code=DiagnosticsExportFailed operation=\"diagnostics write\"");
  for (const auto& text : {reply.body, lines[0].text}) {
    EXPECT_THAT(text, Not(HasSubstr("fehlt")));
    EXPECT_THAT(text, Not(HasSubstr(std::strerror(ENOENT))));
  }
}

TEST_F(DiagnosticsTest, MissingActiveProfileWritesNothing) {
  make_state();
  edit_settings([](settings::AppSettings& s) { s.active_profile_id = "00000000000000000000000000000001"; });
  EXPECT_EQ(
      export_to(destination()),
      command_error_reply(
          R"({"code":"SETTINGS_INVALID","message":"Das aktive Freigabeprofil existiert nicht.","context":null})"));
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

TEST_F(DiagnosticsTest, ArgumentsAreReadBeforeAnyLock) {
  make_state();
  auto lifecycle = state_->lifecycle.try_lock();
  auto main = state_->main.try_lock();
  ASSERT_TRUE(lifecycle && main);
  for (auto args : {"{}", R"({"destination":null})", R"({"destination":7})"}) {
    EXPECT_EQ(call("export_diagnostics", args).kind, PageReply::Kind::shell_error) << args;
  }
}

TEST(DiagnosticsSummaryTest, FirewallMatchesOnlyAConfiguredRuleForThePort) {
  struct Case {
    network::FirewallStatus status;
    bool matches;
  };
  const Case cases[] = {
      {{true, "/p", 8765, "d"}, true},
      {{true, "/p", 9000, "d"}, false},
      {{true, "/p", std::nullopt, "d"}, false},
      {{false, "/p", 8765, "d"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostics_firewall_summary(c.status, 8765)["matchesExpectedPort"], c.matches);
  }
}

}  // namespace
}  // namespace mirn::app::testing
