#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

namespace mirn::platform {

inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";
// The whole elevated run, the administrator dialog included: long enough
// for a person to read it and answer.
inline constexpr std::chrono::milliseconds kElevatedRunLimit = std::chrono::minutes{5};

enum class ElevationFailure {
  cancelled,     // the administrator dialog was dismissed
  start_failed,  // the elevated process could not be started
  wait_failed,
  no_exit_code,  // the process ended without an exit code (a signal)
  timed_out,     // the run passed its time limit and was ended
  stopped,       // a stop was requested and the run was ended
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
  std::chrono::milliseconds time_limit = kElevatedRunLimit;
  std::stop_token stop{};  // a stop request ends the run
};

// Runs the program with administrator rights and waits for it at most its
// time limit; the result is its exit code. A run that passes the limit, or
// is asked to stop, is ended: pkexec while it still asks, or a child
// started directly as root together with every process of its session. The program that pkexec started as root can no
// longer be signalled from here; it ends by itself, every step of its own
// being bounded.
[[nodiscard]] std::expected<int, ElevationError> run_elevated(const ElevationRequest& request);

bool running_as_root() noexcept;

// The running program file, resolved from /proc/self/exe; the error is an
// errno value.
[[nodiscard]] std::expected<std::string, int> own_executable_path();

}  // namespace mirn::platform
