#include "app/shell/single_instance/instance_guard.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtest/gtest.h>

#include "app/shell/single_instance/instance_listener.h"
#include "app/shell/single_instance/instance_request.h"
#include "app/shell/single_instance/swap_before_open.h"

namespace mirn::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kChildSecondary = 0;
constexpr int kChildPrimary = 10;
constexpr int kChildError = 20;
constexpr int kChildUnreachable = 30;

using SteadyClock = std::chrono::steady_clock;
// A later start gives up on a first instance that does not answer after 2 s; this leaves it time to end.
constexpr auto kLaterStartBound = std::chrono::seconds(3);
constexpr auto kEventBound = std::chrono::seconds(10);

// Something of ours left at one of the instance's paths.
struct Leftover {
  const char* what;
  void (*prepare)(const fs::path& at, const fs::path& root);
};

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirn-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    paths_ = InstancePaths{root_ / "app", root_ / "app" / "instance.lock", root_ / "app" / "instance.sock"};
    context_ = g_main_context_new();
  }
  void TearDown() override {
    g_main_context_unref(context_);
    fs::remove_all(root_);
  }

  // Claims in a new process; the child's exit code says which role it got.
  // With `leftover` at `at`, a start becomes the first instance, leaves an
  // entry of `type` there, and a later start meets it as the second.
  void expect_first_instance_over(const Leftover& leftover, const fs::path& at, mode_t type) {
    fs::remove_all(paths_.folder);
    fs::remove_all(root_ / "elsewhere");
    fs::create_directory(paths_.folder);
    ::chmod(paths_.folder.c_str(), 0700);
    leftover.prepare(at, root_);
    auto claimed = claim_single_instance(paths_);
    ASSERT_TRUE(claimed.has_value()) << leftover.what << ": " << instance_error_text(claimed.error());
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*claimed)) << leftover.what;
    struct stat info {};
    ASSERT_EQ(::lstat(at.c_str(), &info), 0) << leftover.what;
    EXPECT_EQ(info.st_mode & S_IFMT, type) << leftover.what;
    int shows = 0;
    InstanceListener listener(
        std::get<PrimaryInstance>(*claimed), [&](const ShowRequest&) { ++shows; }, context_);
    const pid_t later = claim_in_child();
    EXPECT_TRUE(run_until([&] { return shows == 1; })) << leftover.what;
    EXPECT_EQ(wait_exit_code(later), kChildSecondary) << leftover.what;
  }

  pid_t claim_in_child(std::string_view activation_token = {}) const {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto role = claim_single_instance(paths_, activation_token);
    if (!role) ::_exit(role.error() == InstanceError::first_instance_unreachable ? kChildUnreachable : kChildError);
    ::_exit(std::holds_alternative<SecondaryInstance>(*role) ? kChildSecondary : kChildPrimary);
  }

  static int wait_exit_code(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Runs the context until `done` holds; false when it still does not after kEventBound.
  template <typename Done>
  bool run_until(Done done) {
    const auto deadline = SteadyClock::now() + kEventBound;
    while (!done()) {
      if (SteadyClock::now() > deadline) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  fs::path root_;
  InstancePaths paths_;
  GMainContext* context_ = nullptr;
};

TEST_F(InstanceGuardTest, LaterStartAsksTheFirstAndEndsAsSecondary) {
  std::optional<InstanceRole> role;
  {
    auto claimed = claim_single_instance(paths_);
    ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*claimed));
    role.emplace(std::move(*claimed));
  }
  const auto& primary = std::get<PrimaryInstance>(*role);
  int shows = 0;
  InstanceListener listener(
      primary, [&](const ShowRequest&) { ++shows; }, context_);

  const pid_t child = claim_in_child();
  EXPECT_TRUE(run_until([&] { return shows == 1; }));
  EXPECT_EQ(wait_exit_code(child), kChildSecondary);

  struct stat info {};
  ASSERT_EQ(::stat(paths_.folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(paths_.socket_file));

  role.reset();
  // At exit the socket is gone and the lock is free for the next first instance.
  EXPECT_FALSE(fs::exists(paths_.socket_file));
  const int fd = ::open(paths_.lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(InstanceGuardTest, SocketOfAKilledFirstInstanceIsTakenOver) {
  const pid_t first = ::fork();
  if (first == 0) {
    auto role = claim_single_instance(paths_);
    if (!role || !std::holds_alternative<PrimaryInstance>(*role)) ::_exit(kChildError);
    ::raise(SIGKILL);  // no clean-up: the socket file stays behind
  }
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the first instance failed to claim";
  ASSERT_TRUE(fs::exists(paths_.socket_file));

  auto claimed = claim_single_instance(paths_);
  ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*claimed));
  int shows = 0;
  InstanceListener listener(
      std::get<PrimaryInstance>(*claimed), [&](const ShowRequest&) { ++shows; }, context_);
  const pid_t later = claim_in_child();
  EXPECT_TRUE(run_until([&] { return shows == 1; }));
  EXPECT_EQ(wait_exit_code(later), kChildSecondary);
}

int connect_raw(const fs::path& socket_file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_file.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_peer(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(InstanceGuardTest, HangingOrForeignClientsNeitherBlockNorCount) {
  auto claimed = claim_single_instance(paths_);
  ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
  int shows = 0;
  InstanceListener listener(
      std::get<PrimaryInstance>(*claimed), [&](const ShowRequest&) { ++shows; }, context_);

  const int hanging = connect_raw(paths_.socket_file);
  ASSERT_GE(hanging, 0);
  ASSERT_EQ(::send(hanging, "sh", 2, MSG_NOSIGNAL), 2);

  // Not ours, two requests in one, and a token line longer than any request, which is dropped before its end.
  std::vector<int> foreign;
  for (const std::string& junk :
       {std::string("show me everything\n"), std::string("show a\nshow b\n"), "show " + std::string(4096, 'a')}) {
    foreign.push_back(connect_raw(paths_.socket_file));
    ASSERT_GE(foreign.back(), 0);
    ASSERT_EQ(::send(foreign.back(), junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    EXPECT_TRUE(run_until([&] { return closed_by_peer(foreign.back()); })) << junk.substr(0, 20);
  }
  EXPECT_EQ(shows, 0);

  const pid_t later = claim_in_child();
  EXPECT_TRUE(run_until([&] { return shows == 1; }));
  EXPECT_EQ(wait_exit_code(later), kChildSecondary);
  EXPECT_FALSE(closed_by_peer(hanging));
  ::close(hanging);
  for (const int fd : foreign) ::close(fd);
}

TEST_F(InstanceGuardTest, LaterStartHandsItsActivationTokenToTheFirst) {
  auto claimed = claim_single_instance(paths_);
  ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
  std::vector<std::string> tokens;
  InstanceListener listener(
      std::get<PrimaryInstance>(*claimed),
      [&](const ShowRequest& request) { tokens.push_back(request.activation_token); }, context_);
  const struct {
    std::string launched_with;
    std::string handed_over;
  } cases[] = {
      {"", ""},
      {"gnome-shell/mirn/2207-1-host_TIME10234", "gnome-shell/mirn/2207-1-host_TIME10234"},
      {std::string(kMaxActivationTokenBytes, 't'), std::string(kMaxActivationTokenBytes, 't')},
      // No token: the window is still shown.
      {"two words", ""},
      {"a\nshow b", ""},
      {std::string(kMaxActivationTokenBytes + 1, 't'), ""},
  };
  for (const auto& c : cases) {
    tokens.clear();
    const pid_t later = claim_in_child(c.launched_with);
    EXPECT_TRUE(run_until([&] { return !tokens.empty(); })) << c.launched_with.substr(0, 40);
    EXPECT_EQ(wait_exit_code(later), kChildSecondary) << c.launched_with.substr(0, 40);
    EXPECT_EQ(tokens, std::vector<std::string>{c.handed_over}) << c.launched_with.substr(0, 40);
  }
}

// A first instance of an earlier build answers only the plain request and closes on every other; it reads its
// connection 16 bytes at a time and gives up past the plain request's length.
void serve_as_earlier_build(int listen_fd, int requests, std::vector<std::string>& seen) {
  for (int served = 0; served < requests;) {
    pollfd ready{listen_fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string received;
    char buffer[16];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      if (received.size() > 5 || received == "show\n") break;
    }
    seen.push_back(received);
    if (received == "show\n") (void)::send(fd, "shown\n", 6, MSG_NOSIGNAL);
    ::close(fd);
    ++served;
  }
}

TEST_F(InstanceGuardTest, AFirstInstanceOfAnEarlierBuildIsAskedAgainWithoutTheToken) {
  auto claimed = claim_single_instance(paths_);
  ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
  const int listen_fd = std::get<PrimaryInstance>(*claimed).listen_fd();
  const struct {
    std::string token;
    int requests;
  } cases[] = {{"short", 2}, {std::string(300, 't'), 2}, {"", 1}};
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    std::thread earlier_build(serve_as_earlier_build, listen_fd, c.requests, std::ref(seen));
    const pid_t later = claim_in_child(c.token);
    earlier_build.join();
    EXPECT_EQ(wait_exit_code(later), kChildSecondary) << c.token.size();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.requests)) << c.token.size();
    EXPECT_EQ(seen.back(), "show\n") << c.token.size();
  }
}

TEST_F(InstanceGuardTest, SilentConnectionsNeitherKeepALaterStartOutNorStay) {
  auto claimed = claim_single_instance(paths_);
  ASSERT_TRUE(claimed.has_value()) << instance_error_text(claimed.error());
  int shows = 0;
  InstanceListener listener(
      std::get<PrimaryInstance>(*claimed), [&](const ShowRequest&) { ++shows; }, context_);

  // More silent connections than the first instance keeps waiting at once, each accepted before the next.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(connect_raw(paths_.socket_file));
    ASSERT_GE(silent.back(), 0);
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  const pid_t later = claim_in_child();
  EXPECT_TRUE(run_until([&] { return shows == 1; })) << "the later start was turned away";
  EXPECT_EQ(wait_exit_code(later), kChildSecondary) << "the later start got no answer";

  // A connection that never sends its request is dropped after its bound.
  EXPECT_TRUE(run_until([&] {
    for (const int fd : silent) {
      if (!closed_by_peer(fd)) return false;
    }
    return true;
  }));
  for (const int fd : silent) ::close(fd);
}

// The first instance is alive but takes nothing (stopped, or its main loop busy): its backlog fills, and no later
// start may wait for it longer than its bound, then each says so.
TEST_F(InstanceGuardTest, LaterStartsEndInTimeWhileTheFirstInstanceIsStopped) {
  int ready_pipe[2];
  ASSERT_EQ(::pipe2(ready_pipe, O_CLOEXEC), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    ::close(ready_pipe[0]);
    auto role = claim_single_instance(paths_);
    if (!role || !std::holds_alternative<PrimaryInstance>(*role)) ::_exit(kChildError);
    GMainContext* context = g_main_context_new();
    InstanceListener listener(
        std::get<PrimaryInstance>(*role), [](const ShowRequest&) {}, context);
    if (::write(ready_pipe[1], "P", 1) != 1) ::_exit(kChildError);
    for (;;) g_main_context_iteration(context, TRUE);
  }
  ::close(ready_pipe[1]);
  char ready = 0;
  ASSERT_EQ(::read(ready_pipe[0], &ready, 1), 1) << "the first instance failed to claim";
  ::close(ready_pipe[0]);
  ASSERT_EQ(::kill(first, SIGSTOP), 0);

  constexpr int kStarts = 25;
  struct Start {
    pid_t pid;
    SteadyClock::time_point started;
    std::optional<int> code;
  };
  std::vector<Start> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back({claim_in_child(), SteadyClock::now(), std::nullopt});
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (auto& start : starts) {
      if (start.code) continue;
      int status = 0;
      if (::waitpid(start.pid, &status, WNOHANG) == start.pid) {
        start.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (SteadyClock::now() - start.started > kLaterStartBound) {
        ::kill(start.pid, SIGKILL);
        ::waitpid(start.pid, &status, 0);
        start.code = -2;  // still running at its bound
      } else {
        waiting = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < kStarts; ++i) EXPECT_EQ(starts[i].code, kChildUnreachable) << "start " << i + 1;

  // Running again, the first instance answers the next start.
  ASSERT_EQ(::kill(first, SIGCONT), 0);
  EXPECT_EQ(wait_exit_code(claim_in_child()), kChildSecondary);
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
}

// What a start may find at the lock path that is not a lock file of ours: a leftover to replace.
const Leftover kLeftovers[] = {
    {"an empty folder", [](const fs::path& lock_file, const fs::path&) { fs::create_directory(lock_file); }},
    {"a folder with files",
     [](const fs::path& lock_file, const fs::path&) {
       fs::create_directories(lock_file / "inner");
       std::ofstream((lock_file / "inner" / "file").native()) << "x";
     }},
    {"a dangling link",
     [](const fs::path& lock_file, const fs::path& root) { fs::create_symlink(root / "nowhere", lock_file); }},
    {"a link to a file outside",
     [](const fs::path& lock_file, const fs::path& root) {
       fs::create_directory(root / "elsewhere");
       std::ofstream((root / "elsewhere" / "kept").native()) << "x";
       fs::create_symlink(root / "elsewhere" / "kept", lock_file);
     }},
    {"a named pipe", [](const fs::path& lock_file, const fs::path&) { ::mkfifo(lock_file.c_str(), 0600); }},
};

// Starts at once, with nothing or a leftover at the lock path: exactly one becomes the first instance.
TEST_F(InstanceGuardTest, TenStartsAtOnceLeaveOneFirstInstance) {
  constexpr int kStarts = 10;
  std::vector<Leftover> cases{{"nothing", [](const fs::path&, const fs::path&) {}}};
  cases.insert(cases.end(), std::begin(kLeftovers), std::end(kLeftovers));
  for (const auto& c : cases) {
    fs::remove_all(paths_.folder);
    fs::remove_all(root_ / "elsewhere");
    fs::create_directory(paths_.folder);
    ::chmod(paths_.folder.c_str(), 0700);
    c.prepare(paths_.lock_file, root_);

    int status_pipe[2];
    int release_pipe[2];
    ASSERT_EQ(::pipe2(status_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release_pipe, O_CLOEXEC), 0);
    pid_t children[kStarts];
    for (pid_t& child : children) {
      child = ::fork();
      if (child != 0) continue;
      ::close(status_pipe[0]);
      ::close(release_pipe[1]);
      auto role = claim_single_instance(paths_);
      const char verdict = !role ? 'E' : std::holds_alternative<PrimaryInstance>(*role) ? 'P' : 'S';
      if (::write(status_pipe[1], &verdict, 1) != 1) ::_exit(kChildError);
      if (verdict != 'P') ::_exit(verdict == 'S' ? kChildSecondary : kChildError);
      // Serve the others until the test has heard from every start.
      GMainContext* context = g_main_context_new();
      InstanceListener listener(
          std::get<PrimaryInstance>(*role), [](const ShowRequest&) {}, context);
      bool released = false;
      GSource* release = g_unix_fd_source_new(release_pipe[0], G_IO_HUP);
      g_source_set_callback(release, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer flag) -> gboolean {
                              *static_cast<bool*>(flag) = true;
                              return G_SOURCE_REMOVE;
                            }),
                            &released, nullptr);
      g_source_attach(release, context);
      while (!released) g_main_context_iteration(context, TRUE);
      ::_exit(kChildPrimary);
    }
    ::close(status_pipe[1]);
    ::close(release_pipe[0]);

    std::string verdicts;
    char buffer[kStarts];
    while (verdicts.size() < kStarts) {
      const ssize_t n = ::read(status_pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      verdicts.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(release_pipe[1]);
    ::close(status_pipe[0]);
    int primaries = 0;
    int secondaries = 0;
    for (const pid_t child : children) {
      const int code = wait_exit_code(child);
      primaries += code == kChildPrimary;
      secondaries += code == kChildSecondary;
    }
    EXPECT_EQ(primaries, 1) << c.what << ": " << verdicts;
    EXPECT_EQ(secondaries, kStarts - 1) << c.what << ": " << verdicts;
  }
}

// Whatever of ours stands at the lock path and is not a lock file is a leftover: the first start replaces it with
// a lock file, and a later start meets the first instance through that lock.
TEST_F(InstanceGuardTest, AnEntryOfOursAtTheLockPathIsReplaced) {
  for (const auto& c : kLeftovers) {
    expect_first_instance_over(c, paths_.lock_file, S_IFREG);
    struct stat info {};
    ASSERT_EQ(::lstat(paths_.lock_file.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
    // Only a link went, never what it pointed at.
    if (fs::exists(root_ / "elsewhere")) {
      EXPECT_EQ(std::ifstream((root_ / "elsewhere" / "kept").native()).get(), 'x') << c.what;
    }
  }
}

// Whatever of ours stands at the socket path once the lock is ours is a leftover: the first instance takes the path.
TEST_F(InstanceGuardTest, AnEntryOfOursAtTheSocketPathIsReplaced) {
  const Leftover cases[] = {
      {"an empty folder", [](const fs::path& socket_file, const fs::path&) { fs::create_directory(socket_file); }},
      {"a folder with files",
       [](const fs::path& socket_file, const fs::path&) {
         fs::create_directories(socket_file / "inner");
         std::ofstream((socket_file / "inner" / "file").native()) << "x";
       }},
      {"a folder holding links",
       [](const fs::path& socket_file, const fs::path& root) {
         fs::create_directory(root / "elsewhere");
         std::ofstream((root / "elsewhere" / "kept").native()) << "x";
         fs::create_directories(socket_file / "inner");
         fs::create_directory_symlink(root / "elsewhere", socket_file / "to a folder");
         fs::create_symlink(root / "elsewhere" / "kept", socket_file / "inner" / "to a file");
         fs::create_symlink(root / "nowhere", socket_file / "dangling");
       }},
      {"a plain file",
       [](const fs::path& socket_file, const fs::path&) { std::ofstream(socket_file.native()) << "x"; }},
      {"a named pipe", [](const fs::path& socket_file, const fs::path&) { ::mkfifo(socket_file.c_str(), 0600); }},
      {"a link to a folder outside",
       [](const fs::path& socket_file, const fs::path& root) {
         fs::create_directory(root / "elsewhere");
         std::ofstream((root / "elsewhere" / "kept").native()) << "x";
         fs::create_directory_symlink(root / "elsewhere", socket_file);
       }},
  };
  for (const auto& c : cases) {
    expect_first_instance_over(c, paths_.socket_file, S_IFSOCK);
    // Only a link went, never what it pointed at.
    if (fs::exists(root_ / "elsewhere")) {
      EXPECT_EQ(std::ifstream((root_ / "elsewhere" / "kept").native()).get(), 'x') << c.what;
    }
  }
}

TEST_F(InstanceGuardTest, AnotherUsersEntryAtTheSocketPathOrASocketOutsideTheFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: an entry of another user needs root to make";
  fs::create_directory(paths_.folder);
  ::chmod(paths_.folder.c_str(), 0700);
  fs::create_directory(paths_.socket_file);
  ASSERT_EQ(::chown(paths_.socket_file.c_str(), 65534, 65534), 0);
  auto claimed = claim_single_instance(paths_);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error(), InstanceError::socket_unusable);
  EXPECT_TRUE(fs::is_directory(paths_.socket_file)) << "another user's entry stays";

  fs::remove_all(paths_.socket_file);
  fs::create_directory(root_ / "elsewhere");
  const InstancePaths outside{paths_.folder, paths_.lock_file, root_ / "elsewhere" / "instance.sock"};
  std::ofstream(outside.socket_file.native()) << "x";
  auto outside_claimed = claim_single_instance(outside);
  ASSERT_FALSE(outside_claimed.has_value());
  EXPECT_EQ(outside_claimed.error(), InstanceError::socket_unusable);
  EXPECT_TRUE(fs::exists(outside.socket_file)) << "nothing outside the folder is removed";
}

TEST_F(InstanceGuardTest, AnotherUsersEntryAtTheLockPathIsRefusedAndStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: an entry of another user needs root to make";
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& lock_file);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& lock_file) { fs::create_directory(lock_file); }},
      {"a plain file", [](const fs::path& lock_file) { std::ofstream(lock_file.native()) << "x"; }},
      {"a named pipe", [](const fs::path& lock_file) { ::mkfifo(lock_file.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(paths_.folder);
    fs::create_directory(paths_.folder);
    ::chmod(paths_.folder.c_str(), 0700);
    c.prepare(paths_.lock_file);
    ASSERT_EQ(::lchown(paths_.lock_file.c_str(), 65534, 65534), 0) << c.what;
    auto claimed = claim_single_instance(paths_);
    ASSERT_FALSE(claimed.has_value()) << c.what;
    EXPECT_EQ(claimed.error(), InstanceError::lock_file_unusable) << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(paths_.lock_file.c_str(), &info), 0) << c.what << ": another user's entry stays";
    EXPECT_EQ(info.st_uid, 65534u) << c.what;
  }
}

// Root started with a user's runtime folder (as after `sudo -E`): that user may rename what lies in it, root's
// instance folder included. Swapped for a link to a folder of root's just before the lock is opened, the folder
// root checked is still the one it uses: nothing is made or removed in the folder the link points at.
TEST_F(InstanceGuardTest, AFolderSwappedForALinkAfterItsCheckIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: root's start in another user's runtime folder needs root";
  constexpr uid_t kUser = 65534;
  ::chmod(root_.c_str(), 0755);
  const fs::path runtime = root_ / "run";
  fs::create_directory(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
  ::chmod(runtime.c_str(), 0700);
  const InstancePaths paths{runtime / "app", runtime / "app" / "instance.lock", runtime / "app" / "instance.sock"};
  const fs::path chosen = root_ / "roots";
  fs::create_directories(chosen / "instance.sock");
  ::chmod(chosen.c_str(), 0700);
  std::ofstream((chosen / "instance.sock" / "kept").native()) << "x";

  const pid_t claim = run_with_swap_before_open(
      "instance.lock", kUser,
      [&] {
        if (::rename(paths.folder.c_str(), (runtime / "checked").c_str()) != 0) ::_exit(1);
        if (::symlink(chosen.c_str(), paths.folder.c_str()) != 0) ::_exit(1);
      },
      [&] {
        auto role = claim_single_instance(paths);
        if (!role) return kChildError;
        return std::holds_alternative<PrimaryInstance>(*role) ? kChildPrimary : kChildSecondary;
      });
  EXPECT_EQ(wait_exit_code(claim), kChildPrimary);
  ASSERT_TRUE(fs::is_symlink(paths.folder)) << "the swap did not happen";
  EXPECT_FALSE(fs::exists(chosen / "instance.lock")) << "a lock file was made in the chosen folder";
  EXPECT_TRUE(fs::exists(chosen / "instance.sock" / "kept")) << "root's folder at the socket's name was removed";
  EXPECT_TRUE(fs::is_regular_file(runtime / "checked" / "instance.lock")) << "the lock is not in the checked folder";
}

TEST_F(InstanceGuardTest, RefusesAFolderOthersCouldReach) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& folder, const fs::path& root)> prepare;
  };
  std::vector<Case> cases;
  // Any one bit for the group or for others is one too many.
  for (const mode_t mode : {0770, 0750, 0720, 0710, 0707, 0705, 0702, 0701, 0755}) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    cases.push_back({std::string("mode ") + octal, [mode](const fs::path& folder, const fs::path&) {
                       fs::create_directory(folder);
                       ::chmod(folder.c_str(), mode);
                     }});
  }
  const Case others[] = {
      {"a link to another folder",
       [](const fs::path& folder, const fs::path& root) {
         fs::create_directory(root / "elsewhere");
         ::chmod((root / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root / "elsewhere", folder);
       }},
      {"a plain file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder.native()) << "x"; }},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  for (const auto& c : cases) {
    fs::remove_all(paths_.folder);
    fs::remove_all(root_ / "elsewhere");
    c.prepare(paths_.folder, root_);
    auto claimed = claim_single_instance(paths_);
    ASSERT_FALSE(claimed.has_value()) << c.what;
    EXPECT_EQ(claimed.error(), InstanceError::runtime_folder_unusable) << c.what;
  }
}

TEST(InstancePaths, FollowTheRuntimeFolderOrAPrivateFallback) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  const std::string fallback = "/tmp/de.mirn.desktop-" + std::to_string(::geteuid());
  const std::pair<const char*, std::string> cases[] = {
      {"/run/user/1234", "/run/user/1234/de.mirn.desktop"},
      {nullptr, fallback},
      {"", fallback},
      {"relative/dir", fallback},  // only an absolute runtime folder counts
  };
  for (const auto& [value, folder] : cases) {
    if (value != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    const InstancePaths paths = instance_paths_for("de.mirn.desktop");
    EXPECT_EQ(paths.folder, folder) << (value != nullptr ? value : "(unset)");
    EXPECT_EQ(paths.lock_file, fs::path(folder) / "instance.lock");
    EXPECT_EQ(paths.socket_file.parent_path(), fs::path(folder));
  }
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace mirn::app::shell
