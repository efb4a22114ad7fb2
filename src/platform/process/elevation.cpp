#include "platform/process/elevation.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/run_process.h"

namespace mirn::platform {
namespace {

// pkexec's own exit codes: the dialog was dismissed, or it could not
// authorise or start the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

ElevationFailure elevation_failure(ProcessFailure failure) {
  switch (failure) {
    case ProcessFailure::start_failed:
      return ElevationFailure::start_failed;
    case ProcessFailure::wait_failed:
      return ElevationFailure::wait_failed;
    case ProcessFailure::timed_out:
      return ElevationFailure::timed_out;
    case ProcessFailure::stopped:
      return ElevationFailure::stopped;
  }
  return ElevationFailure::wait_failed;
}

}  // namespace

std::expected<int, ElevationError> run_elevated(const ElevationRequest& request) {
  std::vector<std::string> argv;
  if (!request.already_root) argv.push_back(request.pkexec);
  argv.push_back(request.program);
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());

  ProcessOptions options;
  options.stop = request.stop;
  // pkexec may need the terminal of our group for its text dialog. A child
  // started as root gets a session of its own: its end ends the programs it
  // runs too, which it starts in groups of their own.
  options.own_session = request.already_root;
  auto end = run_process(argv, request.time_limit, options);
  if (!end) return std::unexpected(ElevationError{elevation_failure(end.error().failure), end.error().error_number});
  if (!end->exit_code) return std::unexpected(ElevationError{ElevationFailure::no_exit_code, 0});
  int code = *end->exit_code;
  if (!request.already_root && code == kPkexecDismissed)
    return std::unexpected(ElevationError{ElevationFailure::cancelled, code});
  if (!request.already_root && code == kPkexecNotAuthorised)
    return std::unexpected(ElevationError{ElevationFailure::start_failed, code});
  return code;
}

bool running_as_root() noexcept { return geteuid() == 0; }

std::expected<std::string, int> own_executable_path() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(length) == sizeof buffer) return std::unexpected(ENAMETOOLONG);
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace mirn::platform
