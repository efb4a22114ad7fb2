#pragma once

#include <expected>
#include <string>
#include <vector>

namespace mirn::platform {

inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";

enum class ElevationFailure {
  Cancelled,    // the administrator dialog was dismissed
  StartFailed,  // the elevated process could not be started
  WaitFailed,
  NoExitCode,  // the process ended without an exit code (a signal)
};

struct ElevationError {
  ElevationFailure failure;
  int code = 0;  // errno of the start or wait, or pkexec's own exit code
};

struct ElevationRequest {
  std::string program;  // absolute path
  std::vector<std::string> arguments;
  bool already_root = false;  // spawn directly instead of through pkexec
  std::string pkexec = kPkexecPath;
};

// Runs the program with administrator rights and waits for it without a
// time limit; the result is its exit code.
[[nodiscard]] std::expected<int, ElevationError> run_elevated(const ElevationRequest& request);

bool running_as_root() noexcept;

// The running program file, resolved from /proc/self/exe; the error is an
// errno value.
[[nodiscard]] std::expected<std::string, int> own_executable_path();

}  // namespace mirn::platform
