#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "network/firewall_status.h"

namespace mirn::network {

struct ElevationMode {
  bool already_root = false;  // start the child directly instead of through pkexec
  std::string pkexec;
};

// Direct spawn when the process is root, pkexec otherwise.
ElevationMode current_elevation_mode();

// Starts this program file with administrator rights in its internal
// firewall mode for `port` and waits for it without a time limit. The error
// is the German text for the user.
[[nodiscard]] std::expected<void, std::string> run_elevated_firewall_configure(
    std::uint16_t port, const ElevationMode& mode = current_elevation_mode());

struct FirewallConfigureSteps {
  std::function<std::expected<void, std::string>(std::uint16_t)> elevate = [](std::uint16_t port) {
    return run_elevated_firewall_configure(port);
  };
  std::function<FirewallStatus(std::uint16_t)> check = check_firewall_status;
  std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep the thread
};

// Creates the rule in an elevated child, then checks the status up to three
// times, 200 ms apart, until it reads configured. Blocks for as long as the
// child runs: call it on the blocking pool.
[[nodiscard]] std::expected<FirewallStatus, std::string> configure_firewall_blocking(
    std::uint16_t port, const FirewallConfigureSteps& steps = {});

}  // namespace mirn::network
