#pragma once

// Starts mirn_test_server as a child process on 127.0.0.1 with an ephemeral
// port, its standard input and output on pipes of the caller's, and its
// error output on `error_output` when one is given.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace mirn::integration {

struct SpawnedServer {
  pid_t pid = -1;
  int input = -1;   // the child's standard input; closing it stops the server
  int output = -1;  // the child's standard output
};

inline SpawnedServer spawn_test_server(const std::string& executable, const std::string& settings_path,
                                       int error_output = -1) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (error_output >= 0) posix_spawn_file_actions_adddup2(&actions, error_output, STDERR_FILENO);
  std::vector<std::string> arguments{executable, "--settings", settings_path, "--address", "127.0.0.1/8",
                                     "--port",   "0"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  SpawnedServer spawned;
  const int failed = ::posix_spawn(&spawned.pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  spawned.input = input[1];
  spawned.output = output[0];
  if (failed != 0) {
    ::close(spawned.input);
    ::close(spawned.output);
    throw std::runtime_error("mirn_test_server could not be started");
  }
  return spawned;
}

}  // namespace mirn::integration
