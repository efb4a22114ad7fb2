#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/firewall/record_file.h"
#include "platform/firewall/rule_collection.h"
#include "platform/firewall/store.h"
#include "temp_dir.h"

namespace mirn::network::test {

inline platform::FirewallRule named_rule(std::string name, std::string port = "8765") {
  platform::FirewallRule rule;
  rule.name = std::move(name);
  rule.application_name = "/opt/mirn/mirn";
  rule.local_ports = std::move(port);
  rule.remote_addresses = "LocalSubnet";
  return rule;
}

struct ProgramResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command line; its exit code and everything it printed.
inline ProgramResult run_command(const std::string& command) {
  ProgramResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A test store in a fresh folder, named to this process and its children
// through the environment.
class FirewallStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv(platform::kFirewallTestStoreVariable, store_file().c_str(), 1); }
  void TearDown() override { unsetenv(platform::kFirewallTestStoreVariable); }

  std::filesystem::path store_file() const { return dir_.path() / "rules.json"; }

  void seed(const std::vector<platform::FirewallRule>& rules) {
    ASSERT_TRUE(platform::write_firewall_record_file(store_file(), rules));
  }

  std::vector<platform::FirewallRule> stored() const {
    auto rules = platform::read_firewall_record_file(store_file());
    EXPECT_TRUE(rules);
    return rules.value_or(std::vector<platform::FirewallRule>{});
  }

  std::string env_prefix() const {
    return std::string("env ") + platform::kFirewallTestStoreVariable + "=" + store_file().string() + " ";
  }

  TempDir dir_;
};

}  // namespace mirn::network::test
