#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "netns.h"
#include "platform/unique_fd.h"
#include "temp_dir.h"

namespace mirn::network::test {

// How a command in the host ended, and what it printed.
struct CommandEnd {
  int exit_code = -1;  // -1 when a signal ended it
  std::string output;
  std::chrono::milliseconds took{};

  friend bool operator==(const CommandEnd& end, int code) { return end.exit_code == code; }
  friend std::ostream& operator<<(std::ostream& out, const CommandEnd& end) {
    return out << "exit code " << end.exit_code << " after " << end.took.count() << " ms, output: \"" << end.output
               << "\"";
  }
};

// A host of the test's own: a network namespace (the "server") joined by a
// veth pair to a second one (the "client"), and a mount namespace in which
// the test may bind its own copies over /etc and an empty tmpfs over /run.
// Commands run in both of the server's namespaces; nothing reaches the real
// host's firewall or files.
class IsolatedHost {
 public:
  IsolatedHost() {
    const int id = getpid() % 250 + 1;
    server_address_ = "10.213." + std::to_string(id) + ".1";
    client_address_ = "10.213." + std::to_string(id) + ".2";
    const std::string veth = "mfw" + std::to_string(getpid());
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    mount_folder_ = dir_.path() / "ns";
    std::filesystem::create_directory(mount_folder_);
    ready_ = server_.created() && client_.created() &&
             server_.ip("link add " + veth + "s type veth peer name " + veth + "c netns " + client_.name()) &&
             server_.ip("addr add " + server_address_ + "/24 dev " + veth + "s") &&
             server_.ip("link set " + veth + "s up") &&
             client_.ip("addr add " + client_address_ + "/24 dev " + veth + "c") &&
             client_.ip("link set " + veth + "c up") && create_mount_namespace() &&
             run("mount -t tmpfs none /run") == 0;
  }
  IsolatedHost(const IsolatedHost&) = delete;
  IsolatedHost& operator=(const IsolatedHost&) = delete;
  ~IsolatedHost() {
    stop_daemons();
    if (listener_ >= 0) close(listener_);
    if (mounted_) umount2(mount_file().c_str(), MNT_DETACH);
    if (folder_bound_) umount2(mount_folder_.c_str(), MNT_DETACH);
  }

  static bool available() {
    return NetworkNamespace::available() && std::system("unshare --version >/dev/null 2>&1") == 0;
  }

  bool ready() const { return ready_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& server_address() const { return server_address_; }

  // Runs a shell command in the server's namespaces; its exit code.
  int run(const std::string& command) const {
    int status = std::system((enter() + shell_quoted(command) + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The same, with what it printed on both outputs and how long it took:
  // a failed expectation on its exit code shows them.
  CommandEnd run_showing_output(const std::string& command) const {
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    FILE* pipe = popen((enter() + shell_quoted(command) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return CommandEnd{-1, "not started", {}};
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return CommandEnd{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(text), took};
  }

  // The same, with what it printed on standard output.
  std::string output(const std::string& command) const {
    std::string text;
    FILE* pipe = popen((enter() + shell_quoted(command) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
  }

  // Starts a long-running program in the server's namespaces, its output
  // into `log`; it is ended with the host at the latest. Its process id, or
  // none when it could not be started.
  // It runs in a session of its own: otherwise it would share the process
  // group of the test runner, and a signal to that group (the runner's stop,
  // or the kernel's SIGHUP and SIGCONT to a group left orphaned with a stopped
  // member) would reach it too, waking a daemon a test had stopped. setsid
  // forks only when it leads a group, which a background job of a shell
  // without job control never does: the id stays the program's.
  std::optional<pid_t> start_daemon(const std::string& command, const std::string& log) {
    const auto pid_file = dir_.path() / (log + ".pid");
    if (run("setsid " + command + " >" + (dir_.path() / log).string() + " 2>&1 & echo $! >" + pid_file.string()) != 0)
      return std::nullopt;
    std::FILE* file = std::fopen(pid_file.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    int pid = 0;
    bool read = std::fscanf(file, "%d", &pid) == 1;
    std::fclose(file);
    if (!read) return std::nullopt;
    // Signals go through a pidfd: they reach this daemon or none, even once
    // its number is free again.
    platform::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) return std::nullopt;
    daemons_.push_back(Daemon{pid, std::move(pidfd)});
    return pid;
  }

  // Sends a signal to a daemon this host started; false when it is gone.
  bool signal_daemon(pid_t pid, int signal_number) const {
    const auto* daemon = daemon_of(pid);
    return daemon != nullptr && syscall(SYS_pidfd_send_signal, daemon->pidfd.get(), signal_number, nullptr, 0) == 0;
  }

  // The state letter of a process of the host ('S', 'T' for stopped, 'Z'),
  // or none when there is no such process.
  static std::optional<char> process_state(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) return std::nullopt;
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string line(buffer, n);
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
    return line[name_end + 2];
  }

  // The command line of a process, its arguments joined by spaces.
  static std::string process_command(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r");
    if (file == nullptr) return {};
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
  }

  void stop_daemon(pid_t pid) {
    if (const auto* daemon = daemon_of(pid)) {
      (void)signal_daemon(pid, SIGTERM);
      // Readable once it has ended, reaped or not (a shell started it, so
      // it is not our child).
      pollfd ended{daemon->pidfd.get(), POLLIN, 0};
      (void)poll(&ended, 1, kDaemonEndWaitMs);
    }
    std::erase_if(daemons_, [&](const Daemon& daemon) { return daemon.pid == pid; });
  }

  void stop_daemons() {
    // The last started goes first: firewalld before its bus.
    while (!daemons_.empty()) stop_daemon(daemons_.back().pid);
  }

  // Listens on the port in the server's namespace; the kernel completes
  // connections without anyone accepting them.
  bool listen_on(std::uint16_t port) {
    bool listening = false;
    bool entered = server_.run_inside([&] {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening =
          fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 128) == 0;
      if (listening)
        listener_ = fd;
      else if (fd >= 0)
        close(fd);
    });
    return entered && listening;
  }

  // Whether a TCP connection from the client's namespace to the port gets
  // through. A firewall that drops gives no answer at all, so a connection
  // without one after a few seconds counts as blocked.
  bool client_connects(std::uint16_t port) const {
    bool connected = false;
    (void)client_.run_inside([&] {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      inet_pton(AF_INET, server_address_.c_str(), &address.sin_addr);
      int started = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      if (started == 0) {
        connected = true;
      } else if (errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&waiting, 1, kBlockedAfterMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      close(fd);
    });
    return connected;
  }

  static std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

 private:
  static constexpr int kBlockedAfterMs = 3000;
  static constexpr int kDaemonEndWaitMs = 10000;

  std::filesystem::path mount_file() const { return mount_folder_ / "mnt"; }

  std::string enter() const {
    return "nsenter --mount=" + mount_file().string() + " --net=/var/run/netns/" + server_.name() + " -- sh -c ";
  }

  // A mount namespace kept alive by a bind mount of its file; the folder
  // holding that file must not pass mounts on, or the namespace would hold itself.
  bool create_mount_namespace() {
    const char* folder = mount_folder_.c_str();
    folder_bound_ = mount(folder, folder, nullptr, MS_BIND, nullptr) == 0;
    if (!folder_bound_ || mount(nullptr, folder, nullptr, MS_PRIVATE, nullptr) != 0) return false;
    std::FILE* file = std::fopen(mount_file().c_str(), "w");
    if (file == nullptr) return false;
    std::fclose(file);
    mounted_ = std::system(("unshare --mount=" + mount_file().string() + " --propagation private true").c_str()) == 0;
    return mounted_;
  }

  struct Daemon {
    pid_t pid;
    platform::UniqueFd pidfd;
  };
  const Daemon* daemon_of(pid_t pid) const {
    auto found =
        std::find_if(daemons_.begin(), daemons_.end(), [&](const Daemon& daemon) { return daemon.pid == pid; });
    return found == daemons_.end() ? nullptr : &*found;
  }

  TempDir dir_;
  NetworkNamespace server_;
  NetworkNamespace client_;
  std::string server_address_;
  std::string client_address_;
  std::filesystem::path mount_folder_;
  bool folder_bound_ = false;
  bool mounted_ = false;
  bool ready_ = false;
  int listener_ = -1;
  std::vector<Daemon> daemons_;
};

}  // namespace mirn::network::test
