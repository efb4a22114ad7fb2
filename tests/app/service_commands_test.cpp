// The commands that stop, quit, save and act on a running service, through
// dispatch_command with the recording shell. The start over real sockets is
// in the network-namespace test.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/guarded_testing.h"
#include "domain/settings/settings_json.h"
#include "platform/fs/scoped_environment.h"
#include "service/state/journal.h"
#include "service_fixture.h"

namespace mirn::app::testing {

using async::testing::held;
namespace {

namespace asio = boost::asio;
using Call = RecordingDesktopShell::Call;

// Reads in binary mode, so the bytes can be compared exactly. A file that cannot be opened gives
// an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The serialized settings are spliced in unquoted because they are already a JSON object.
std::string settings_args(const settings::AppSettings& settings) {
  return R"({"settings":)" + settings::serialize_app_settings(settings) + "}";
}

// Ignores the signal, so within a test only cancellation can end it. The cancelled wait then
// leaves the coroutine as an exception, not as a normal return.
asio::awaitable<void> deaf_to_shutdown(service::ShutdownSignal) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer forever{executor, std::chrono::hours{24}};
  co_await forever.async_wait(asio::use_awaitable);
}

// Waits for the signal before throwing, so the failure falls into the stop and not before it.
asio::awaitable<void> break_on_shutdown(service::ShutdownSignal signal) {
  auto received = co_await signal.receive();
  (void)received;
  throw std::runtime_error("run loop broke while stopping");
}

// Begins each test with a fresh state and no service. Tests that need several rounds call
// make_state again themselves.
class ServiceCommandsTest : public ServiceFixture {
 protected:
  void SetUp() override { make_state(); }

  std::shared_ptr<service::ServiceState> install_waiting() {
    // With false the loop is not joined, so the service is still waiting for its signal when the
    // test goes on.
    return install_service([](auto) { return waiting_run_loop(); }, false);
  }

  template <class Edit>
  void edit_service(const std::shared_ptr<service::ServiceState>& service, Edit edit) {
    // Service and edit are passed as parameters and so live in the coroutine frame. As captures
    // they would belong to the temporary lambda.
    run([](std::shared_ptr<service::ServiceState> service, Edit edit) -> asio::awaitable<int> {
      edit(*service);
      co_return 0;
    }(service, std::move(edit)));
  }

  // What a service reports goes to the observer its state was made with.
  static std::vector<mirn::testing::ServiceReport> service_reports(
      const std::shared_ptr<service::ServiceState>& service) {
    // An observer of another type gives an empty list instead of a null dereference.
    auto observer = std::dynamic_pointer_cast<mirn::testing::RecordingObserver>(service->observer);
    return observer ? observer->reports() : std::vector<mirn::testing::ServiceReport>{};
  }

  // The store is keyed by token, while the revoke command names a session by its id. Tests give
  // the two different values so that a mix-up would be noticed.
  void add_session(const std::shared_ptr<service::ServiceState>& service, std::string id, std::string token) {
    edit_service(service, [id, token](service::ServiceState& state) {
      service::SessionRecord record;
      record.id = id;
      record.token = token;
      record.client_name = "Telefon";
      held(state.sessions)->emplace(token, record);
    });
  }
};

constexpr std::string_view kNotRunning =
    R"({"code":"SERVICE_NOT_RUNNING","message":"Der Dienst läuft nicht.","context":null})";

TEST_F(ServiceCommandsTest, ServiceCommandsRefuseWithoutAService) {
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"rotate_access_code", "{}"},
      {"revoke_session", R"({"sessionId":"6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f"})"},
      {"revoke_all_sessions", "{}"},
      {"clear_transfer_history", "{}"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(name, args), command_error_reply(std::string(kNotRunning))) << name;
  }
  // A refusal touches neither the tray nor the window: the reply is the only thing that comes of
  // it.
  EXPECT_TRUE(shell_->calls().empty());
  // The argument is read before anything else, even with no service.
  EXPECT_EQ(call("revoke_session", "{}").kind, PageReply::Kind::shell_error);
}

TEST_F(ServiceCommandsTest, ServiceCommandsReapAServiceThatEndedByItselfAndRefuse) {
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"rotate_access_code", "{}"},
      {"revoke_session", R"({"sessionId":"6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f"})"},
      {"revoke_all_sessions", "{}"},
      {"clear_transfer_history", "{}"},
  };
  const std::string reason =
      "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.";
  for (const auto& [name, args] : calls) {
    // The first refusal removes the record, so each command needs a state of its own. Otherwise
    // the second one would meet no service at all instead of an ended one.
    make_state();
    auto ended =
        install_service([](auto state) { return ending_run_loop(state, service::StopReason::network_lost); }, true);
    // The id matches the one in the revoke_session call. A command that overlooked the end of the
    // service would therefore succeed and report a removal, not merely fail to find the session.
    add_session(ended, "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f", "token-one");
    // Kept for comparison: a rotate_access_code that still reached the dead service would change
    // it.
    const std::string code_before = service::current_access_code(*ended);

    EXPECT_EQ(call(name, args), command_error_reply(std::string(kNotRunning))) << name;
    // Reaped as the status read does: the record is gone, the flag down,
    // the reason kept for the window, the dead service untouched.
    EXPECT_FALSE(has_record()) << name;
    EXPECT_FALSE(state_->service_running) << name;
    EXPECT_EQ(service::current_access_code(*ended), code_before) << name;
    EXPECT_TRUE(service_reports(ended).empty()) << name;
    // The record is already gone by now, so the status has to take the reason from what the
    // refused command kept.
    auto status = nlohmann::json::parse(call("get_service_status").body);
    EXPECT_EQ(status["state"], "error") << name;
    EXPECT_EQ(status["error"], reason) << name;
  }
}

TEST_F(ServiceCommandsTest, ALiveServiceIsAnsweredWithoutTheLifecycleLock) {
  auto service = install_waiting();
  // A stop or start holding the lifecycle lock does not hold the commands
  // on a live service up.
  auto lifecycle = state_->lifecycle.try_lock();
  // The guard lives until the end of the test, so a command that wanted the same lock would be
  // stuck waiting for it.
  ASSERT_TRUE(lifecycle);
  EXPECT_EQ(call("revoke_all_sessions"), result("null"));
  const auto rotated = call("rotate_access_code");
  // The reply is compared with the code held by the installed service, which shows that this very
  // state was rotated.
  EXPECT_EQ(rotated.body, "\"" + service::current_access_code(*service) + "\"");
  EXPECT_TRUE(has_record());
}

TEST_F(ServiceCommandsTest, StopWithoutAServiceStillAnnouncesTheStop) {
  // The flag is raised without a record behind it, so the stop has to lower it even though there
  // is nothing to shut down.
  state_->service_running = true;
  EXPECT_EQ(call("stop_service", R"({"force":false})"), result("null"));
  EXPECT_FALSE(state_->service_running);
  // The whole list is compared, which fixes the order, tooltip before window event, and rules out
  // further calls.
  EXPECT_EQ(shell_->calls(), (std::vector<Call>{{"tooltip", "main-tray", "MIRN – Dienst gestoppt"},
                                                {"event", "service-status-changed", R"({"status":"stopped"})"}}));
}

TEST_F(ServiceCommandsTest, StopRefusesWhileTransfersRunUnlessForced) {
  auto service = install_waiting();
  edit_service(service, [](service::ServiceState& state) {
    for (auto state_of :
         {service::TransferState::active, service::TransferState::complete, service::TransferState::active}) {
      service::TransferRecord record;
      // The id is taken from the journal size before the push, which gives t0, t1 and t2. Two of
      // the three are active, so the expected count of 2 shows that the complete one is left out.
      record.id = "t" + std::to_string(held(state.journal)->size());
      record.state = state_of;
      held(state.journal)->push_back(record);
    }
  });
  EXPECT_EQ(
      call("stop_service", R"({"force":false})"),
      command_error_reply(
          R"({"code":"ACTIVE_TRANSFERS","message":"Mindestens eine Übertragung ist noch aktiv.","context":{"kind":"activeTransfers","count":2}})"));
  // A refused stop must leave things as they were: the record stays, the flag stays up and the
  // tray does not claim a stop.
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(state_->service_running);
  EXPECT_TRUE(shell_->calls_of("tooltip").empty());

  // The two transfers are still active, so it is force alone that lets this second call through.
  EXPECT_EQ(call("stop_service", R"({"force":true})"), result("null"));
  EXPECT_FALSE(has_record());
  EXPECT_FALSE(state_->service_running);
}

TEST_F(ServiceCommandsTest, StopCancelsARunLoopThatIgnoresTheSignalAndRecordsABrokenOne) {
  // A deaf run loop is waited out whatever the waits: short ones spare the
  // test their length.
  stop_waits_ = {.after_signal = std::chrono::milliseconds{50}, .after_cancel = std::chrono::milliseconds{50}};
  // Made anew because the state from SetUp dates from before the waits were changed.
  make_state();
  auto deaf = install_service([](auto) { return RunLoop(deaf_to_shutdown); }, false);
  EXPECT_EQ(call("stop_service", R"({"force":false})"), result("null"));
  EXPECT_FALSE(has_record());
  // The cancellation's own outcome is not taken as an unexpected end.
  EXPECT_EQ(service::read_stop_reason(*deaf), std::nullopt);

  // A broken loop ends at once; the real waits keep its end from being
  // taken for a deaf one on a slow machine.
  stop_waits_ = {};
  make_state();
  auto broken = install_service([](auto) { return RunLoop(break_on_shutdown); }, false);
  // The exception of the loop does not reach the caller. The stop still succeeds, and the failure
  // is kept only as the stop reason.
  EXPECT_EQ(call("stop_service", R"({"force":false})"), result("null"));
  EXPECT_EQ(service::read_stop_reason(*broken), service::StopReason::ended_unexpectedly);
}

TEST_F(ServiceCommandsTest, QuitChecksUnsavedChangesFirstAndExitsThroughTheShell) {
  auto service = install_waiting();
  state_->unsaved_changes = true;
  // Force does not cover unsaved changes; only discardUnsaved does. The service must still be
  // there afterwards, so the check has to come before the stop.
  EXPECT_EQ(call("quit_app", R"({"force":true,"discardUnsaved":false})"),
            command_error_reply(
                R"({"code":"UNSAVED_CHANGES","message":"Es gibt ungespeicherte Änderungen.","context":null})"));
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(shell_->calls_of("exit").empty());

  // No transfer is active, so force can be false here and the service is still stopped on the way
  // out.
  EXPECT_EQ(call("quit_app", R"({"force":false,"discardUnsaved":true})"), result("null"));
  EXPECT_FALSE(has_record());
  // The exit is the only shell call: quitting does not announce the stop by tooltip or event as
  // stop_service does, and the refused attempt left nothing behind either.
  EXPECT_EQ(shell_->calls(), (std::vector<Call>{{"exit", "0", ""}}));
  // Discarding lets the quit pass but does not clear the flag.
  EXPECT_TRUE(state_->unsaved_changes);
}

TEST_F(ServiceCommandsTest, ClearTransferHistoryKeepsTheActiveEntriesInOrderWithoutEvents) {
  auto service = install_waiting();
  using service::TransferState;
  edit_service(service, [](service::ServiceState& state) {
    // The active entries stand first and fourth among finished ones of four kinds. Of A to F only
    // A and D may remain, so a filter that stops early or drops just one kind of finished entry
    // would fail.
    const std::pair<const char*, TransferState> entries[] = {
        {"A", TransferState::active}, {"B", TransferState::complete}, {"C", TransferState::failed},
        {"D", TransferState::active}, {"E", TransferState::expired},  {"F", TransferState::cancelled}};
    for (const auto& [id, state_of] : entries) {
      service::TransferRecord record;
      record.id = id;
      record.state = state_of;
      held(state.journal)->push_back(record);
    }
  });
  auto reply = call("clear_transfer_history");
  // The caller learns the new list from the reply, so the observer must hear nothing about the
  // removed entries.
  EXPECT_TRUE(service_reports(service).empty());
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
  auto status = nlohmann::json::parse(reply.body);
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["activeTransfers"], 2);
  ASSERT_EQ(status["transfers"].size(), 2u);
  EXPECT_EQ(status["transfers"][0]["id"], "A");
  EXPECT_EQ(status["transfers"][1]["id"], "D");
  EXPECT_TRUE(shell_->calls().empty());
}

TEST_F(ServiceCommandsTest, RevokeSessionMatchesTheExactIdOnly) {
  auto service = install_waiting();
  const std::string id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
  add_session(service, id, "token-one");
  add_session(service, "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70", "token-two");

  const std::string not_found =
      R"({"code":"SESSION_NOT_FOUND","message":"Die Sitzung wurde nicht gefunden.","context":null})";
  // The same id in upper case is not found: ids are compared as text, not as UUID values.
  EXPECT_EQ(call("revoke_session", R"({"sessionId":"6F1C2D3E-4B5A-4C7D-8E9F-0A1B2C3D4E5F"})"),
            command_error_reply(not_found));
  EXPECT_TRUE(service_reports(service).empty());

  // The command takes the id, while the store is checked by token below.
  const std::string args = R"({"sessionId":")" + id + R"("})";
  EXPECT_EQ(call("revoke_session", args), result("null"));
  const mirn::testing::ServiceReport removed =
      service::SessionChange{service::SessionsRemoved{service->service_id, {id}}};
  EXPECT_EQ(service_reports(service), std::vector{removed});
  // Revoking twice is an error, not a silent success, because the first call has already removed
  // the session.
  EXPECT_EQ(call("revoke_session", args), command_error_reply(not_found));
  EXPECT_EQ(held(service->sessions)->size(), 1u);
  EXPECT_TRUE(held(service->sessions)->contains("token-two"));
}

TEST_F(ServiceCommandsTest, RevokeAllSessionsEmptiesTheStoreAndAlwaysResets) {
  auto service = install_waiting();
  add_session(service, "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f", "token-one");
  add_session(service, "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70", "token-two");
  const mirn::testing::ServiceReport reset = service::SessionChange{service::SessionsReset{service->service_id}};
  EXPECT_EQ(call("revoke_all_sessions"), result("null"));
  EXPECT_TRUE(held(service->sessions)->empty());
  // The store is empty by now, yet the command succeeds again and reports a second reset. That is
  // why two equal reports are expected.
  EXPECT_EQ(call("revoke_all_sessions"), result("null"));
  EXPECT_EQ(service_reports(service), (std::vector{reset, reset}));
}

TEST_F(ServiceCommandsTest, RotateAccessCodeAnswersTheNewEightDigitCode) {
  auto service = install_waiting();
  auto reply = call("rotate_access_code");
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
  // The body is a JSON string, so the quotes belong to the pattern. regex_match has to cover the
  // whole body, which excludes a ninth digit, and a code with leading zeros must keep them.
  EXPECT_TRUE(std::regex_match(reply.body, std::regex{R"("[0-9]{8}")"})) << reply.body;
  EXPECT_EQ(reply.body, "\"" + service::current_access_code(*service) + "\"");
  EXPECT_TRUE(shell_->calls().empty());
}

// Leaves make_state to the tests, since several must first put a settings file in place and load
// it.
class SettingsCommandsTest : public ServiceFixture {
 protected:
  settings::AppSettings valid_draft() {
    auto draft = settings::default_settings();
    // The port serves as a mark by which the draft is recognized in the reply and in the stored
    // file.
    draft.port = 9123;
    return draft;
  }
};

TEST_F(SettingsCommandsTest, SaveRefusesANewerSchemaAndAnInvalidDraftBeforeLookingAtTheService) {
  make_state();
  // The service runs during all three saves. The two bad drafts must still be refused for their
  // content, and only the valid one gets as far as the refusal for a running service.
  install_service([](auto) { return waiting_run_loop(); }, false);
  auto newer = valid_draft();
  // One above the supported schema 4, the smallest version that has to be refused.
  newer.version = 5;
  EXPECT_EQ(
      call("save_settings", settings_args(newer)),
      command_error_reply(
          R"({"code":"SETTINGS_INVALID","message":"Konfigurationsschema 5 ist neuer als das unterstützte Schema 4.","context":null})"));
  auto orphan = valid_draft();
  orphan.active_profile_id = "missing";
  auto invalid = call("save_settings", settings_args(orphan));
  EXPECT_TRUE(invalid.body.starts_with(R"({"code":"SETTINGS_INVALID")")) << invalid;
  EXPECT_EQ(
      call("save_settings", settings_args(valid_draft())),
      command_error_reply(
          R"({"code":"SERVICE_ALREADY_RUNNING","message":"Einstellungen können nur bei gestopptem Dienst geändert werden.","context":null})"));
  // None of the three refusals may have created the file.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(SettingsCommandsTest, FirstSaveAfterAConfigurationWarningKeepsTheOldBytesOnce) {
  const std::string unusable = "{ not json";
  { std::ofstream(settings_path(), std::ios::binary) << unusable; }
  // The state is built from the result of loading the broken file, so it carries the warning on
  // which the first save must keep the old bytes.
  make_state(settings::load_settings(settings_path()));
  state_->unsaved_changes = true;

  auto older = valid_draft();
  // An older schema is accepted, unlike a newer one: version 2 comes back as 4 with the port
  // unchanged.
  older.version = 2;
  auto reply = call("save_settings", settings_args(older));
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
  EXPECT_EQ(nlohmann::json::parse(reply.body)["version"], 4);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["port"], 9123);
  const auto folder = settings_path().parent_path();
  EXPECT_EQ(read_file(folder / "settings.recovery-1.json"), unusable);
  EXPECT_FALSE(state_->unsaved_changes);

  // The first save left a good file behind, so this one overwrites it without a second recovery
  // copy.
  EXPECT_EQ(call("save_settings", settings_args(valid_draft())).kind, PageReply::Kind::result);
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.recovery-2.json"));
  EXPECT_EQ(nlohmann::json::parse(read_file(settings_path()))["port"], 9123);
}

TEST_F(SettingsCommandsTest, AFailedSaveOfAnUnreadableFileNamesItsCauseInTheLog) {
  // A folder in place of settings.json: the start-up warning says why it
  // could not be read, and so does the log of every save that fails on it.
  std::filesystem::create_directory(settings_path());
  auto loaded = settings::load_settings(settings_path());
  ASSERT_TRUE(loaded.warning);
  // The Linux text and number for EISDIR, the error from reading a folder as a file.
  const std::string cause = "Is a directory (errno 21)";
  ASSERT_NE(loaded.warning->find("(" + cause + ")"), std::string::npos) << *loaded.warning;
  make_state(std::move(loaded));
  // Empties the log of the lines written so far, so the warnings counted below stem from the save
  // alone.
  mirn::testing::recording_log().take();

  EXPECT_EQ(
      call("save_settings", settings_args(valid_draft())),
      command_error_reply(
          R"({"code":"SETTINGS_SAVE_FAILED","message":"Die Einstellungen konnten nicht gespeichert werden.","context":null})"));
  std::vector<std::string> warnings;
  for (const auto& line : mirn::testing::recording_log().take()) {
    if (line.level == spdlog::level::warn) warnings.push_back(line.text);
  }
  // One failed save gives two warnings, first the detailed cause, then the general failure line of
  // the command.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "settings file not written operation=\"settings recovery backup\" cause=\"Die beschädigten Einstellungen "
            "konnten vor dem Ersetzen nicht gesichert werden: " +
                cause + "\"");
  // The command's failure line stays as it is: code and label only.
  EXPECT_EQ(warnings[1],
            "Desktop-Befehl fehlgeschlagen; internes Detail wird nicht protokolliert error_code=SettingsSaveFailed "
            "operation=\"settings recovery backup\"");
  // The cause is named without the path of the settings file.
  EXPECT_EQ(warnings[0].find(settings_path().string()), std::string::npos);
}

TEST_F(SettingsCommandsTest, ForgetWritesOnlyWhenSomethingChanged) {
  auto stored = valid_draft();
  for (const char* id : {"net-a", "net-b", "net-c"}) {
    stored.trusted_networks.push_back({id, "Heimnetz", "Privat", "2026-01-01T00:00:00Z"});
  }
  ASSERT_TRUE(settings::store_settings(settings_path(), stored));
  make_state(settings::load_settings(settings_path()));
  struct stat before {};
  ASSERT_EQ(::stat(settings_path().c_str(), &before), 0);

  // Neither id matches, the second only because of its case. Both calls still succeed and answer
  // with the three networks unchanged.
  for (const char* args : {R"({"networkId":"unknown"})", R"({"networkId":"NET-A"})"}) {
    auto reply = call("forget_trusted_network", args);
    ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
    EXPECT_EQ(nlohmann::json::parse(reply.body)["trustedNetworks"].size(), 3u);
  }
  struct stat after {};
  ASSERT_EQ(::stat(settings_path().c_str(), &after), 0);
  // A file replaced by a new one would have another inode, and one rewritten in place another
  // modification time. Checking both excludes either kind of write.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // Without a networkId the command forgets all networks, and this time the file has to be
  // written.
  auto reply = call("forget_trusted_network", "{}");
  ASSERT_EQ(reply.kind, PageReply::Kind::result) << reply;
  EXPECT_EQ(nlohmann::json::parse(reply.body)["trustedNetworks"], nlohmann::json::array());
  EXPECT_EQ(nlohmann::json::parse(read_file(settings_path()))["trustedNetworks"], nlohmann::json::array());
  struct stat written {};
  ASSERT_EQ(::stat(settings_path().c_str(), &written), 0);
  // A new inode shows that the file was replaced as a whole and not overwritten in place.
  EXPECT_NE(written.st_ino, before.st_ino);

  install_service([](auto) { return waiting_run_loop(); }, false);
  // The id is unknown, so nothing would change, but a running service is refused before that is
  // looked at.
  EXPECT_EQ(
      call("forget_trusted_network", R"({"networkId":"unknown"})"),
      command_error_reply(
          R"({"code":"SERVICE_ALREADY_RUNNING","message":"Vertrauenswürdige Netzwerke können nur bei gestopptem Dienst geändert werden.","context":null})"));
}

TEST_F(SettingsCommandsTest, ValidateShareSettingsReportsEachShareAndTheOverlap) {
  mirn::testing::ScopedEnvironment environment;
  // Points the configuration folder into the test folder, so that config/autostart below counts as
  // the autostart directory without touching the real one.
  environment.set("XDG_CONFIG_HOME", folder_.make_folder("config"));
  make_state();
  const std::string shared = folder_.make_folder("shared");
  const std::string autostart = folder_.make_folder("config/autostart");
  folder_.make_link("linked", shared);
  constexpr const char* system_folder =
      R"({"downloadError":"System- und Programmverzeichnisse dürfen nicht freigegeben werden.","uploadError":null,)"
      R"("overlapError":null})";
  struct Case {
    bool download;
    std::string download_path;
    bool upload;
    std::string upload_path;
    std::string expected;
  };
  // A share that is switched off may have an empty path, while a path of blanks counts as missing
  // once it is on. Using one folder for both shares sets only overlapError, because each side is
  // valid by itself.
  const Case cases[] = {
      {false, "", false, "", R"({"downloadError":null,"uploadError":null,"overlapError":null})"},
      {true, "   ", false, "",
       R"({"downloadError":"Für Downloads fehlt ein Ordner.","uploadError":null,"overlapError":null})"},
      {true, shared, true, shared,
       R"({"downloadError":null,"uploadError":null,"overlapError":"Downloadfreigabe und Upload-Eingang müssen vollständig getrennte Ordner sein."})"},
      {true, "/etc", false, "", system_folder},
      {true, "/usr/local/bin", false, "", system_folder},
      {true, folder_.at("linked"), false, "",
       R"({"downloadError":"Symbolische Links dürfen nicht als Freigabe verwendet werden.","uploadError":null,)"
       R"("overlapError":null})"},
      {false, "", true, autostart,
       R"({"downloadError":null,"uploadError":"Programm-, Arbeits-, PATH-, PowerShell-Modul- und )"
       R"(Autostart-Verzeichnisse dürfen nicht als Upload-Eingang verwendet werden.","overlapError":null})"},
  };
  for (const auto& c : cases) {
    auto draft = valid_draft();
    // Changes the first profile, so the default settings must contain at least one.
    draft.profiles[0].download_share = {c.download, c.download_path};
    draft.profiles[0].upload_share = {c.upload, c.upload_path};
    // Bad folders do not make the command fail: it answers with a normal result whose fields carry
    // the messages.
    EXPECT_EQ(call("validate_share_settings", settings_args(draft)), result(c.expected)) << c.expected;
  }
}

}  // namespace
}  // namespace mirn::app::testing
