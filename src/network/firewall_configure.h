#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "network/firewall_status.h"
#include "platform/process/elevation.h"

namespace mirn::network {

struct ElevationMode {
  bool already_root = false;  // start the child directly instead of through pkexec
  std::string pkexec;
  // The whole run, the administrator dialog included; then it is ended.
  std::chrono::milliseconds time_limit = platform::kElevatedRunLimit;
};

// Direct spawn when the process is root, pkexec otherwise.
ElevationMode current_elevation_mode();

// Starts this program file with administrator rights in its internal
// firewall mode for `port` and waits for it at most the mode's time limit,
// or until a stop is requested; either ends the child and fails. The error
// is the German text for the user.
[[nodiscard]] std::expected<void, std::string> run_elevated_firewall_configure(
    std::uint16_t port, const ElevationMode& mode = current_elevation_mode(), std::stop_token stop = {});

struct FirewallConfigureSteps {
  std::function<std::expected<void, std::string>(std::uint16_t, std::stop_token)> elevate = [](std::uint16_t port,
                                                                                               std::stop_token stop) {
    return run_elevated_firewall_configure(port, current_elevation_mode(), std::move(stop));
  };
  std::function<FirewallStatus(std::uint16_t)> check = [](std::uint16_t port) { return check_firewall_status(port); };
  std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep the thread
};

// Creates the rule in an elevated child, then checks the status up to three
// times, 200 ms apart, until it reads configured. Blocks for as long as the
// child runs (at most its time limit): call it on the blocking pool. A stop
// request ends the child.
[[nodiscard]] std::expected<FirewallStatus, std::string> configure_firewall_blocking(
    std::uint16_t port, std::stop_token stop = {}, const FirewallConfigureSteps& steps = {});

}  // namespace mirn::network
