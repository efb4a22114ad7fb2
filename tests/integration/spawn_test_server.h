#pragma once

// Starts mirn_test_server as a child process on 127.0.0.1 with an ephemeral
// port, its standard input and output on pipes of the caller's, its error
// output on `error_output` when one is given, and the caller's environment
// with the entries of `extra_environment` ("NAME=value") added or replaced.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace mirn::integration {

struct SpawnedServer {
  pid_t pid = -1;
  int input = -1;   // the child's standard input; closing it stops the server
  int output = -1;  // the child's standard output
};

inline SpawnedServer spawn_test_server(const std::string& executable, const std::string& settings_path,
                                       int error_output = -1, std::vector<std::string> extra_environment = {}) {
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
  std::vector<char*> environment;
  for (auto& entry : extra_environment) environment.push_back(entry.data());
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view inherited{*entry};
    const auto replaced = [&](const std::string& extra) {
      const auto name_end = extra.find('=');
      return inherited.substr(0, inherited.find('=')) == std::string_view{extra}.substr(0, name_end);
    };
    if (std::none_of(extra_environment.begin(), extra_environment.end(), replaced)) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  SpawnedServer spawned;
  const int failed =
      ::posix_spawn(&spawned.pid, executable.c_str(), &actions, nullptr, argv.data(), environment.data());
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
