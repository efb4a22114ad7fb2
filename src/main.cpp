// mirn: the desktop program. Started with the internal firewall switch it
// only configures the firewall and exits; otherwise it is the windowed
// application until an exit is requested or its window closes.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <expected>
#include <iostream>
#include <optional>
#include <span>
#include <string>

#include "app/context/app_configuration.h"
#include "app/shell/automation_switch.h"
#include "app/shell/shell.h"
#include "common/log.h"
#include "network/internal_firewall_mode.h"

namespace mirn {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kContextStackBytes = 8'388'608;
constexpr std::string_view kStartFailure = "MIRN konnte nicht gestartet werden";

// The context's tables are large aggregates; building them wants more stack
// than a default thread may have, so it gets a thread of its own.
[[nodiscard]] std::expected<app::AppConfiguration, std::string> build_context_on_own_stack() {
  struct Job {
    std::optional<std::expected<app::AppConfiguration, app::AppConfigurationError>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (status == 0) {
    status = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          static_cast<Job*>(data)->result = app::build_app_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(status)));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->has_value()) {
    const std::string cause =
        job.result ? std::string(app::app_configuration_error_text(job.result->error())) : std::string("no result");
    return std::unexpected("the generated configuration failed during creation: " + cause);
  }
  return std::move(**job.result);
}

spdlog::level::level_enum spdlog_level(app::shell::GlibLogLevel level) {
  using app::shell::GlibLogLevel;
  switch (level) {
    case GlibLogLevel::error:
    case GlibLogLevel::critical:
      return spdlog::level::err;
    case GlibLogLevel::warning:
      return spdlog::level::warn;
    case GlibLogLevel::message:
    case GlibLogLevel::info:
      return spdlog::level::info;
    case GlibLogLevel::debug:
      return spdlog::level::debug;
  }
  return spdlog::level::info;
}

void log_toolkit_message(app::shell::GlibLogLevel level, std::string_view domain, std::string_view message) {
  std::string line(domain.empty() ? "glib" : domain);
  line += ": ";
  line += message;
  log::log_line(log::kShellTarget, spdlog_level(level), line);
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing is flushed or torn down at exit; static destructors would only
  // race the threads of the web view and the log.
  _exit(code);
}

[[noreturn]] void fail_start(std::string_view cause) {
  std::cerr << kStartFailure << ": " << cause << std::endl;
  end_process(kStartFailed);
}

[[noreturn]] void run_desktop_app(std::span<const char* const> arguments) {
  if (const auto code = network::run_internal_firewall_mode(arguments)) end_process(*code);

  auto context = build_context_on_own_stack();
  if (!context) fail_start(context.error());

  app::shell::ShellHooks hooks{
      .setup = {},
      .command = {},
      .log = log_toolkit_message,
  };
  const app::shell::ShellOptions options{.automation = app::shell::automation_allowed_here()};
  const auto ended = app::shell::run_shell(*context, std::move(hooks), options);
  if (!ended) {
    std::string cause(app::shell::shell_error_text(ended.error().error));
    if (!ended.error().detail.empty()) cause += ": " + ended.error().detail;
    fail_start(cause);
  }
  end_process(*ended);
}

}  // namespace
}  // namespace mirn

int main(int argc, char** argv) {
  mirn::run_desktop_app(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
