#include "platform/process/process_tree.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A tree that keeps growing faster than it can be stopped is given up
// after this many readings; each reading stops all it found.
constexpr int kTreeReadings = 64;

std::optional<ProcessEntry> read_entry(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  if (pid <= 0 || end == name || *end != '\0') return std::nullopt;
  std::ifstream stat(std::string("/proc/") + name + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // After the name in parentheses: state, parent, group, session.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  long parent = 0;
  long group = 0;
  long session = 0;
  if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
  return ProcessEntry{static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                      static_cast<pid_t>(session)};
}

// glibc 2.36 declares the pidfd calls without C linkage in C++.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

void send_signal(const UniqueFd& pidfd, int signal_number) {
  (void)syscall(SYS_pidfd_send_signal, pidfd.get(), signal_number, nullptr, 0);
}

bool ended_by(const UniqueFd& pidfd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{pidfd.get(), POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

struct Held {
  pid_t pid;
  UniqueFd pidfd;  // names this process even once its number is free again
};

// Stops every process below `root`, reading the tree again until a reading
// finds none that is not stopped yet. A signal that is pending fails a fork
// in progress, so a stopped process starts no other.
std::vector<Held> stop_processes_below(pid_t root) {
  std::vector<Held> held;
  for (int reading = 0; reading < kTreeReadings; ++reading) {
    bool found = false;
    for (const pid_t pid : processes_below(root)) {
      if (std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.pid == pid; })) continue;
      UniqueFd pidfd = open_pidfd(pid);
      if (!pidfd.valid()) continue;  // ended and reaped meanwhile
      send_signal(pidfd, SIGSTOP);
      held.push_back(Held{pid, std::move(pidfd)});
      found = true;
    }
    if (!found) break;
  }
  return held;
}

}  // namespace

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> entries;
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return entries;
  while (const dirent* entry = readdir(folder)) {
    if (auto read = read_entry(entry->d_name)) entries.push_back(*read);
  }
  closedir(folder);
  return entries;
}

std::vector<pid_t> processes_below(pid_t root) {
  const auto entries = running_processes();
  std::vector<pid_t> below;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& entry : entries) {
      if (entry.parent != parent || entry.pid == root) continue;
      below.push_back(entry.pid);
      parents.push_back(entry.pid);
    }
  }
  return below;
}

void end_processes_below(pid_t root, std::chrono::milliseconds grace) {
  const auto held = stop_processes_below(root);
  for (const auto& process : held) send_signal(process.pidfd, SIGKILL);
  const auto deadline = Clock::now() + grace;
  std::vector<const Held*> ended;
  for (const auto& process : held) {
    if (ended_by(process.pidfd, deadline)) ended.push_back(&process);
  }
  // Only once all ended: the ended below an ended one are ours only from
  // its end on. One that waits in the kernel is not waited for.
  for (const Held* process : ended) {
    siginfo_t info{};
    // Fails at once for one that is not our child.
    (void)waitid(P_PIDFD, static_cast<id_t>(process->pidfd.get()), &info, WEXITED | WNOHANG);
  }
}

bool reap_orphans(bool on) noexcept { return prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0) == 0; }

bool reaps_orphans() noexcept {
  int reaper = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &reaper) == 0 && reaper != 0;
}

}  // namespace mirn::platform
