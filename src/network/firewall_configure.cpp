#include "network/firewall_configure.h"

#include <thread>

#include "common/fill_text.h"
#include "network/internal_firewall_mode.h"
#include "network/network_texts.h"
#include "platform/process/elevation.h"

namespace mirn::network {
namespace {

constexpr int kStatusChecks = 3;
constexpr std::chrono::milliseconds kCheckPause{200};

std::string elevation_error_text(const platform::ElevationError& error) {
  using platform::ElevationFailure;
  switch (error.failure) {
    case ElevationFailure::cancelled:
      return std::string(texts::kPromptCancelled);
    case ElevationFailure::start_failed:
      return text::fill_text(texts::kPromptOpenFailed, {{"code", std::to_string(error.code)}});
    case ElevationFailure::wait_failed:
    case ElevationFailure::timed_out:
    case ElevationFailure::stopped:
      return std::string(texts::kWaitFailed);
    case ElevationFailure::no_exit_code:
      return std::string(texts::kExitCodeUnreadable);
  }
  return std::string(texts::kExitCodeUnreadable);
}

}  // namespace

ElevationMode current_elevation_mode() {
  return ElevationMode{.already_root = platform::running_as_root(),
                       .pkexec = platform::kPkexecPath,
                       .time_limit = platform::kElevatedRunLimit};
}

std::expected<void, std::string> run_elevated_firewall_configure(std::uint16_t port, const ElevationMode& mode,
                                                                 std::stop_token stop) {
  if (port < kLowestFirewallPort) return std::unexpected(std::string(texts::kPortOutOfRange));
  auto program_path = current_program_path();
  if (!program_path) return std::unexpected(program_path.error());

  platform::ElevationRequest request{
      .program = *program_path,
      .arguments = {std::string(kInternalFirewallSwitch), std::to_string(port)},
      .already_root = mode.already_root,
      .pkexec = mode.pkexec,
      .time_limit = mode.time_limit,
      .stop = std::move(stop),
  };
  auto exit_code = platform::run_elevated(request);
  if (!exit_code) return std::unexpected(elevation_error_text(exit_code.error()));
  if (*exit_code != 0)
    return std::unexpected(text::fill_text(texts::kActionFailed, {{"code", std::to_string(*exit_code)}}));
  return {};
}

std::expected<FirewallStatus, std::string> configure_firewall_blocking(std::uint16_t port, std::stop_token stop,
                                                                       const FirewallConfigureSteps& steps) {
  if (auto elevated = steps.elevate(port, std::move(stop)); !elevated) return std::unexpected(elevated.error());
  FirewallStatus status = steps.check(port);
  for (int check = 1; check < kStatusChecks && !status.configured; ++check) {
    if (steps.pause) {
      steps.pause(kCheckPause);
    } else {
      std::this_thread::sleep_for(kCheckPause);
    }
    status = steps.check(port);
  }
  return status;
}

}  // namespace mirn::network
