#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace mirn::platform {

// How a child process ended: its exit code, or none when a signal ended it.
struct ProcessEnd {
  std::optional<int> exit_code;
  std::string output;  // standard output, when it was captured
};

enum class ProcessFailure {
  start_failed,
  wait_failed,
  timed_out,  // the time limit passed: the child was ended
  stopped,    // a stop was requested: the child was ended
};

struct ProcessError {
  ProcessFailure failure;
  int error_number;  // errno of the failed step; 0 for a time limit or a stop
};

struct ProcessOptions {
  std::optional<std::string> standard_input;  // written to the child's stdin, then closed
  bool discard_output = false;                // stdout and stderr to /dev/null
  bool capture_output = false;                // stdout into ProcessEnd::output, stderr to /dev/null
  // The child's whole environment ("NAME=value"); none passes ours on.
  std::optional<std::vector<std::string>> environment;
  // The child leads a process group of its own, so that ending it also ends
  // what it started. Only for a child that needs no terminal.
  bool own_process_group = false;
  // The child leads a session of its own (and so a group): ending it ends
  // every process of that session, also those that moved to groups of their
  // own within it (the programs it runs as its own children do). Only for a
  // child that needs no terminal.
  bool own_session = false;
  // What the child starts goes when the child ends or is ended, whatever
  // group or session it moved to. In a process that does not reap its
  // orphans, the child then runs below a reaper of its own (see
  // reaper_spawn.h); in one that does, every process below this one goes.
  bool end_what_it_leaves = false;
  // A stop request ends the child as its time limit would.
  std::stop_token stop{};
};

// How long a child that is being ended gets after SIGTERM, and after the
// SIGKILL that follows, before it is left to end by itself (one that runs
// with other rights may not be signalled at all).
inline constexpr std::chrono::milliseconds kChildEndGrace{2000};
inline constexpr std::chrono::milliseconds kChildKillGrace{1000};

// Starts argv[0] (an absolute path; PATH is not searched) and waits for it
// at most `time_limit`. When the limit passes, or a stop is requested, the
// child is ended (what is below it in groups or sessions of their own
// first, then SIGTERM, then SIGKILL, to its group or session when it has
// one of its own; in a process that reaps its orphans, to every process
// below this one) and the call fails with TimedOut or Stopped; the ending
// takes at most kChildEndGrace and four times kChildKillGrace.
[[nodiscard]] std::expected<ProcessEnd, ProcessError> run_process(const std::vector<std::string>& argv,
                                                                  std::chrono::milliseconds time_limit,
                                                                  const ProcessOptions& options = {});

}  // namespace mirn::platform
