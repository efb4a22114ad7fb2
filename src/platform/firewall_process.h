#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mirn::platform {

// How a child process ended: its exit code, or none when a signal ended it.
struct ProcessEnd {
  std::optional<int> exit_code;
  std::string output;  // standard output, when it was captured
};

enum class ProcessFailure { StartFailed, WaitFailed };

struct ProcessError {
  ProcessFailure failure;
  int error_number;  // errno of the failed step
};

struct ProcessOptions {
  std::optional<std::string> standard_input;  // written to the child's stdin, then closed
  bool discard_output = false;                // stdout and stderr to /dev/null
  bool capture_output = false;                // stdout into ProcessEnd::output, stderr to /dev/null
  // The child's whole environment ("NAME=value"); none passes ours on.
  std::optional<std::vector<std::string>> environment;
};

// Starts argv[0] (an absolute path; PATH is not searched) and waits for it
// without a time limit.
[[nodiscard]] std::expected<ProcessEnd, ProcessError> run_process(const std::vector<std::string>& argv,
                                                                  const ProcessOptions& options = {});

}  // namespace mirn::platform
