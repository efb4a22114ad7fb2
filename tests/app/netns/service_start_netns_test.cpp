// start_service and the commands around it over real sockets: the service
// in one network namespace on 10.77.0.1/24, a phone client in another on
// 10.77.0.2/24, everything driven through dispatch_command. Needs root.

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/service_fixture.h"
#include "domain/settings/settings_json.h"
#include "service/connection/listener.h"
#include "support/eventually.h"
#include "support/network_namespaces.h"

extern char** environ;

namespace mirn::app::testing {
namespace {

using namespace std::chrono_literals;
using Call = RecordingDesktopShell::Call;
using mirn::testing::eventually;

constexpr const char* kServiceAddress = "10.77.0.1";
constexpr std::uint16_t kPort = 8765;
const std::string kBase = "http://10.77.0.1:8765";
constexpr std::string_view kNetworkGuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The two namespaces and their veth pair, unique to this run. The test
// program's main thread joins the service's namespace, so the runtime's
// threads (made by each test) are born there.
struct Subnet {
  std::string service_ns = "mirn-svc-" + mirn::testing::namespace_creator_mark();
  std::string phone_ns = "mirn-ph-" + mirn::testing::namespace_creator_mark();
  std::string service_if = "mvs" + std::to_string(::getpid());
  std::string phone_if = "mvp" + std::to_string(::getpid());
  int home_ns = -1;
  bool ready = false;

  void create() {
    // What killed runs left behind goes first.
    mirn::testing::remove_namespaces_of_gone_creators();
    home_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ready = run_quietly("ip netns add " + service_ns) && run_quietly("ip netns add " + phone_ns) &&
            run_quietly("ip link add " + service_if + " netns " + service_ns + " type veth peer name " + phone_if +
                        " netns " + phone_ns) &&
            run_quietly("ip -n " + service_ns + " addr add 10.77.0.1/24 dev " + service_if) &&
            run_quietly("ip -n " + phone_ns + " addr add 10.77.0.2/24 dev " + phone_if) &&
            run_quietly("ip -n " + service_ns + " link set lo up") &&
            run_quietly("ip -n " + phone_ns + " link set lo up") &&
            run_quietly("ip -n " + service_ns + " link set " + service_if + " up") &&
            run_quietly("ip -n " + phone_ns + " link set " + phone_if + " up");
    if (!ready) return;
    const int target = ::open(("/run/netns/" + service_ns).c_str(), O_RDONLY | O_CLOEXEC);
    ready = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }

  void remove() {
    if (home_ns >= 0) {
      (void)::setns(home_ns, CLONE_NEWNET);
      ::close(home_ns);
      home_ns = -1;
    }
    run_quietly("ip netns delete " + service_ns);
    run_quietly("ip netns delete " + phone_ns);
  }
};

Subnet& subnet() {
  static Subnet instance;
  return instance;
}

// A phone client process that keeps running (a slow transfer); killed and
// reaped when the test lets go of it.
class PhoneProcess {
 public:
  explicit PhoneProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  PhoneProcess(const PhoneProcess&) = delete;
  PhoneProcess& operator=(const PhoneProcess&) = delete;
  ~PhoneProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A folder in which nothing may be created, renamed or removed, not even
// by root (the immutable flag, as chattr +i sets it): what a read-only
// configuration folder is to the program. Cleared again at the end.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

class ServiceStartNetnsTest : public ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    subnet().create();
  }
  static void TearDownTestSuite() {
    if (::geteuid() != 0) return;
    subnet().remove();
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: the namespace test needs root";
    ASSERT_TRUE(subnet().ready) << "the test namespaces could not be set up";
    config_home_ = folder_.make_folder("config");
    setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    std::filesystem::create_directories(config_home_ + "/de.mirn.desktop");
    std::ofstream(config_home_ + "/de.mirn.desktop/network-profiles.json")
        << R"([{"interface":")" << subnet().service_if << R"(","name":"Testnetz","id":")" << kNetworkGuid
        << R"(","category":1}])";
    share_ = folder_.make_folder("share");
    inbox_ = folder_.make_folder("inbox");
    for (const char* name : {"big-1.bin", "big-2.bin"}) {
      std::filesystem::resize_file(folder_.write_file("share/" + std::string(name), ""), 256ull << 20);
    }
    auto settings = settings::default_settings();
    settings.port = kPort;
    settings.profiles[0].download_share = {true, share_};
    settings.profiles[0].upload_share = {true, inbox_};
    ASSERT_TRUE(settings::store_settings(settings_path(), settings));
    make_state(settings::load_settings(settings_path()), DesktopSystem::real());
  }

  void TearDown() override {
    if (state_) (void)call("stop_service", R"({"force":true})");
    unsetenv("XDG_CONFIG_HOME");
  }

  std::string phone(const std::string& arguments) {
    return capture("ip netns exec " + subnet().phone_ns + " python3 " MIRN_PHONE_CLIENT " " + kBase + " " + arguments);
  }
  std::vector<std::string> phone_argv(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"ip", "netns", "exec", subnet().phone_ns, "python3", MIRN_PHONE_CLIENT, kBase};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // The HTTP status of GET / from the phone, or curl's failure.
  std::string phone_page_status() {
    return capture("ip netns exec " + subnet().phone_ns + " curl -s -o /dev/null -m 10 -w '%{http_code}' " + kBase +
                   "/ || echo refused");
  }

  // Both calls of a start on the untrusted network: the refusal's token,
  // then the start with it.
  Reply start_with_approval() {
    auto refused = call("start_service", "{}");
    if (refused.kind != PageReply::Kind::command_error) return refused;
    auto token = nlohmann::json::parse(refused.body)["context"]["token"].get<std::string>();
    return call("start_service", R"({"networkApproval":")" + token + R"("})");
  }

  nlohmann::json status() {
    auto reply = call("get_service_status");
    EXPECT_EQ(reply.kind, PageReply::Kind::result) << reply;
    return nlohmann::json::parse(reply.body);
  }
  std::string access_code() { return status()["accessCode"].get<std::string>(); }

  bool service_ended_by_itself() {
    return run([](AppState& state) -> boost::asio::awaitable<bool> {
      auto main = co_await state.main.lock();
      co_return main->running && main->running->finished();
    }(*state_));
  }

  std::string config_home_;
  std::string share_;
  std::string inbox_;
};

TEST_F(ServiceStartNetnsTest, UntrustedNetworkStartsWithItsApprovalAndListensOnTheAdapterOnly) {
  auto refused = call("start_service", "{}");
  ASSERT_EQ(refused.kind, PageReply::Kind::command_error) << refused;
  auto error = nlohmann::json::parse(refused.body);
  EXPECT_EQ(error["code"], "NETWORK_UNTRUSTED");
  EXPECT_EQ(error["context"]["kind"], "networkApproval");
  EXPECT_EQ(error["context"]["networkName"], subnet().service_if);
  const std::string token = error["context"]["token"].get<std::string>();
  EXPECT_TRUE(
      std::regex_match(token, std::regex{"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"}))
      << token;

  EXPECT_EQ(call("start_service", R"({"networkApproval":")" + token + R"("})"), result("null"));
  EXPECT_EQ(shell_->calls(), (std::vector<Call>{{"tooltip", "main-tray", "MIRN – Dienst läuft"},
                                                {"event", "service-status-changed", R"({"status":"running"})"}}));
  EXPECT_TRUE(state_->service_running);

  auto stored = nlohmann::json::parse(capture("cat " + settings_path().string()));
  ASSERT_EQ(stored["trustedNetworks"].size(), 1u);
  EXPECT_EQ(stored["trustedNetworks"][0]["id"], std::string(kNetworkGuid) + "|10.77.0.0/24");
  EXPECT_EQ(stored["trustedNetworks"][0]["category"], "Privat");

  const std::string listening = capture("ss -Hltn");
  EXPECT_NE(listening.find(std::string(kServiceAddress) + ":8765"), std::string::npos) << listening;
  EXPECT_EQ(listening.find("*:8765"), std::string::npos) << listening;
  EXPECT_EQ(listening.find("0.0.0.0:8765"), std::string::npos) << listening;
  EXPECT_EQ(phone_page_status(), "200");
}

TEST_F(ServiceStartNetnsTest, PortTakenFailsTheStartWithOneWarningAndNoAnnouncement) {
  boost::asio::io_context io;
  auto rival = service::open_listener(io.get_executor(), 0x0A4D0001, kPort);
  ASSERT_TRUE(rival) << rival.error().message();
  mirn::testing::recording_log().take();

  EXPECT_EQ(
      start_with_approval(),
      command_error_reply(
          R"({"code":"SERVICE_START_FAILED","message":"Der Dienst konnte nicht gestartet werden.","context":null})"));
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_FALSE(state_->service_running);
  std::vector<std::string> warnings;
  for (const auto& line : mirn::testing::recording_log().take()) {
    if (line.level == spdlog::level::warn) warnings.push_back(line.text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("service start"), std::string::npos) << warnings[0];
  // The approved network stays trusted: the next start needs no token.
  rival->close();
  EXPECT_EQ(call("start_service", "{}"), result("null"));
}

TEST_F(ServiceStartNetnsTest, ReadOnlyConfigurationFolderBlocksOnlyAStartThatMustRememberItsNetwork) {
  const std::string folder = settings_path().parent_path().string();
  const std::string saved = capture("cat " + settings_path().string());
  {
    ImmutableFolder read_only(folder);
    if (!read_only.set()) GTEST_SKIP() << "skipped: the file system has no immutable flag";
    // A network trusted by this very start is only trusted once it is saved.
    EXPECT_EQ(
        start_with_approval(),
        command_error_reply(
            R"({"code":"SETTINGS_SAVE_FAILED","message":"Das bestätigte Netzwerk konnte nicht gespeichert werden.","context":null})"));
    EXPECT_FALSE(state_->service_running);
  }
  ASSERT_EQ(start_with_approval(), result("null"));
  ASSERT_EQ(call("stop_service", R"({"force":false})"), result("null"));
  const std::string trusted = capture("cat " + settings_path().string());
  ASSERT_NE(trusted, saved);

  // A network trusted before: the renewal of its entry fails, is logged,
  // and the start goes on.
  ImmutableFolder read_only(folder);
  ASSERT_TRUE(read_only.set());
  mirn::testing::recording_log().take();
  EXPECT_EQ(call("start_service", "{}"), result("null"));
  EXPECT_TRUE(state_->service_running);
  EXPECT_EQ(phone_page_status(), "200");
  std::vector<std::string> warnings;
  for (const auto& line : mirn::testing::recording_log().take()) {
    if (line.level == spdlog::level::warn) warnings.push_back(line.text);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"settings file not written operation=\"trusted network renewal\" "
                                               "cause=\"Operation not permitted (errno 1)\""});
  EXPECT_EQ(capture("cat " + settings_path().string()), trusted);
  EXPECT_EQ(call("stop_service", R"({"force":false})"), result("null"));
}

TEST_F(ServiceStartNetnsTest, StopThenStartAtOnceAfterPhoneTrafficSucceeds) {
  ASSERT_EQ(start_with_approval(), result("null"));
  EXPECT_EQ(phone("login " + access_code()).size(), 43u);
  EXPECT_EQ(phone_page_status(), "200");
  EXPECT_EQ(call("stop_service", R"({"force":false})"), result("null"));
  EXPECT_EQ(call("start_service", "{}"), result("null"));
  EXPECT_EQ(phone_page_status(), "200");
}

TEST_F(ServiceStartNetnsTest, ActiveTransfersHoldTheStopUntilForcedAndARestartFollowsAtOnce) {
  ASSERT_EQ(start_with_approval(), result("null"));
  const std::string cookie = phone("login " + access_code());
  ASSERT_EQ(cookie.size(), 43u) << cookie;
  PhoneProcess first{phone_argv({"slow-download", cookie, "big-1.bin"})};
  PhoneProcess second{phone_argv({"slow-download", cookie, "big-2.bin"})};
  ASSERT_TRUE(eventually([&] { return status()["activeTransfers"] == 2; }, 50ms));

  EXPECT_EQ(
      call("stop_service", R"({"force":false})"),
      command_error_reply(
          R"({"code":"ACTIVE_TRANSFERS","message":"Mindestens eine Übertragung ist noch aktiv.","context":{"kind":"activeTransfers","count":2}})"));
  EXPECT_EQ(phone_page_status(), "200");

  const std::string upload = phone("create " + cookie + " received.bin 20000000");
  ASSERT_EQ(upload.size(), 36u) << upload;
  PhoneProcess sending{phone_argv({"slow-upload", cookie, upload, "8388608"})};
  ASSERT_TRUE(eventually([&] { return status()["activeTransfers"] == 3; }, 50ms));
  ASSERT_FALSE(capture("ls " + inbox_ + "/.mirn | grep '\\.part$'").empty());

  EXPECT_EQ(call("stop_service", R"({"force":true})"), result("null"));
  int cancelled = 0;
  for (const auto& event : shell_->calls_of("event")) {
    if (event.name == "transfer-updated" && event.text.find(R"("state":"cancelled")") != std::string::npos) ++cancelled;
  }
  EXPECT_GE(cancelled, 1);
  EXPECT_EQ(phone_page_status(), "000refused");
  EXPECT_TRUE(eventually([&] { return capture("ls " + inbox_ + "/.mirn | grep '\\.part$'").empty(); }, 50ms));
  EXPECT_EQ(call("start_service", "{}"), result("null"));
}

TEST_F(ServiceStartNetnsTest, RunLoopStoppedByItselfCountsAsRunningUntilAStatusReadReapsIt) {
  // The run loop finds the address gone at its next tick: a short one.
  service_timing_.tick_period = 100ms;
  make_state(settings::load_settings(settings_path()), DesktopSystem::real());
  ASSERT_EQ(start_with_approval(), result("null"));
  ASSERT_TRUE(run_quietly("ip -n " + subnet().service_ns + " addr del 10.77.0.1/24 dev " + subnet().service_if));
  const bool ended = eventually([&] { return service_ended_by_itself(); }, 50ms, 60s);
  ASSERT_TRUE(run_quietly("ip -n " + subnet().service_ns + " addr add 10.77.0.1/24 dev " + subnet().service_if));
  ASSERT_TRUE(ended);

  EXPECT_EQ(call("start_service", "{}"),
            command_error_reply(
                R"({"code":"SERVICE_ALREADY_RUNNING","message":"Der Dienst läuft bereits.","context":null})"));
  auto after = status();
  EXPECT_EQ(after["state"], "error");
  EXPECT_EQ(after["error"],
            "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.");
  EXPECT_FALSE(state_->service_running);
  EXPECT_EQ(call("start_service", "{}"), result("null"));
}

TEST_F(ServiceStartNetnsTest, RevokedSessionLosesItsUploadAndCookieAndARotatedCodeKeepsSessions) {
  ASSERT_EQ(start_with_approval(), result("null"));
  const std::string old_code = access_code();
  const std::string kept = phone("login " + old_code);
  ASSERT_EQ(kept.size(), 43u) << kept;
  const auto kept_sessions = status()["sessions"];
  ASSERT_EQ(kept_sessions.size(), 1u);
  const std::string revoked = phone("login " + old_code);
  ASSERT_EQ(revoked.size(), 43u) << revoked;
  std::string revoked_id;
  const auto sessions = status()["sessions"];
  for (const auto& session : sessions) {
    if (session["id"] != kept_sessions[0]["id"]) revoked_id = session["id"].get<std::string>();
  }
  ASSERT_EQ(revoked_id.size(), 36u);
  const std::string upload = phone("create " + revoked + " doomed.bin 1000");
  ASSERT_EQ(upload.size(), 36u) << upload;

  std::string upper = revoked_id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("revoke_session", R"({"sessionId":")" + upper + R"("})"),
            command_error_reply(
                R"({"code":"SESSION_NOT_FOUND","message":"Die Sitzung wurde nicht gefunden.","context":null})"));

  const auto before = shell_->calls().size();
  EXPECT_EQ(call("revoke_session", R"({"sessionId":")" + revoked_id + R"("})"), result("null"));
  const auto calls = shell_->calls();
  std::vector<std::string> events;
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i].kind != "event") continue;
    const bool cancelled = calls[i].text.find(R"("state":"cancelled")") != std::string::npos;
    events.push_back(calls[i].name + (cancelled ? " cancelled" : ""));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"transfer-updated cancelled", "sessions-changed"}));
  EXPECT_NE(calls.back().text.find(revoked_id), std::string::npos);
  EXPECT_EQ(phone("session " + revoked), "401");
  EXPECT_EQ(phone("session " + kept), "200");

  auto rotated = call("rotate_access_code");
  ASSERT_EQ(rotated.kind, PageReply::Kind::result) << rotated;
  const std::string new_code = nlohmann::json::parse(rotated.body).get<std::string>();
  ASSERT_TRUE(std::regex_match(new_code, std::regex{"[0-9]{8}"})) << new_code;
  if (new_code != old_code) {
    EXPECT_TRUE(phone("login " + old_code).starts_with("refused"));
  }
  EXPECT_EQ(phone("login " + new_code).size(), 43u);
  EXPECT_EQ(phone("session " + kept), "200");
}

}  // namespace
}  // namespace mirn::app::testing
