#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netns.h"
#include "support/network_namespaces.h"

namespace mirn::network {
namespace {

using test::NetworkNamespace;

bool listed(const std::string& name) { return std::filesystem::exists("/var/run/netns/" + name); }

struct KilledCase {
  pid_t pid;
  std::string namespace_name;
};

// A test process that made a namespace before CTest killed it at its
// time-out; reaped, as CTest reaps it.
std::optional<KilledCase> a_killed_case() {
  int report[2];
  if (pipe(report) != 0) return std::nullopt;
  const pid_t creator = fork();
  if (creator < 0) return std::nullopt;
  if (creator == 0) {
    close(report[0]);
    const NetworkNamespace left;
    if (!left.created()) _exit(1);
    const std::string line = left.name() + "\n";
    if (write(report[1], line.data(), line.size()) < 0) _exit(1);
    for (;;) pause();
  }
  close(report[1]);
  std::string name;
  char c = 0;
  pollfd ready{report[0], POLLIN, 0};
  // Bounded: a creator that hangs must not hang the case.
  while (poll(&ready, 1, 20'000) == 1 && read(report[0], &c, 1) == 1 && c != '\n') name += c;
  close(report[0]);
  kill(creator, SIGKILL);
  waitpid(creator, nullptr, 0);
  if (c != '\n') return std::nullopt;
  return KilledCase{creator, name};
}

// This process's start, the 22nd field of its stat line.
unsigned long long own_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int at = 3; at <= 22; ++at) fields >> field;
  return std::stoull(field);
}

// Named namespaces that the case removes again, whatever the sweep left.
class Made {
 public:
  ~Made() {
    for (const auto& name : names_) std::system(("ip netns delete " + name + " >/dev/null 2>&1").c_str());
  }
  bool add(const std::string& name) {
    names_.push_back(name);
    return std::system(("ip netns add " + name + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  std::vector<std::string> names_;
};

TEST(NamespaceSweep, TheNextNamespaceRemovesThoseWhoseCreatorIsGoneAndKeepsTheOthers) {
  if (!NetworkNamespace::available()) GTEST_SKIP() << "needs root and ip netns";
  const auto killed = a_killed_case();
  ASSERT_TRUE(killed) << "the killed case made no namespace";
  Made made;
  made.add(killed->namespace_name);
  ASSERT_TRUE(listed(killed->namespace_name));
  const std::string self = std::to_string(getpid());
  const std::string start = std::to_string(own_start());
  struct Row {
    std::string name;
    bool stays;
    const char* creator;
  };
  const Row rows[] = {
      {killed->namespace_name, false, "killed by SIGKILL and reaped"},
      {"mirn-t" + self + "." + start + "-x", true, "this process"},
      {"mirn-t" + self + "." + std::to_string(own_start() + 1) + "-x", false, "gone, its id taken by this process"},
      {"mirn-svc-" + self + "." + start, true, "this process, with another tag"},
      // Names without a start: by the id alone.
      {"mirn-t" + self + "-x", true, "a process that runs under the id"},
      {"mirn-ph-" + std::to_string(killed->pid), false, "no process under the id"},
  };
  for (const auto& row : rows) {
    if (row.name == killed->namespace_name) continue;
    ASSERT_TRUE(made.add(row.name)) << row.name;
  }

  const NetworkNamespace next;
  ASSERT_TRUE(next.created());
  for (const auto& row : rows) EXPECT_EQ(listed(row.name), row.stays) << row.name << ", creator " << row.creator;
}

}  // namespace
}  // namespace mirn::network
