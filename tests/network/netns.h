#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/network_namespaces.h"

namespace mirn::network::test {

// A network namespace of the test's own, removed again at the end; those
// that killed cases left behind go before it is made.
class NetworkNamespace {
 public:
  NetworkNamespace() : name_("mirn-t" + mirn::testing::namespace_creator_mark() + "-" + std::to_string(counter()++)) {
    mirn::testing::remove_namespaces_of_gone_creators();
    added_ = run("ip netns add " + name_);
    created_ = added_ && run("ip -n " + name_ + " link set lo up");
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;
  ~NetworkNamespace() {
    if (added_) run("ip netns del " + name_);
  }

  static bool available() { return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0; }

  bool created() const { return created_; }
  const std::string& name() const { return name_; }

  // `ip -n <ns> <arguments>`.
  bool ip(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

  // A shell command inside the namespace; its output.
  std::string exec_output(const std::string& command) const {
    std::string output;
    FILE* pipe = popen(("ip netns exec " + name_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
  }

  int exec_status(const std::string& command) const {
    int status = std::system(("ip netns exec " + name_ + " " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs `work` on a thread that has entered the namespace; the namespace
  // is per thread, so the rest of the test process stays where it is.
  // False, without running `work`, when the thread could not enter it.
  template <typename Work>
  [[nodiscard]] bool run_inside(Work work) const {
    bool entered = false;
    std::thread thread([&] {
      int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (entered) work();
    });
    thread.join();
    return entered;
  }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static std::atomic<int>& counter() {
    static std::atomic<int> value{0};
    return value;
  }

  std::string name_;
  bool added_ = false;
  bool created_ = false;
};

}  // namespace mirn::network::test
