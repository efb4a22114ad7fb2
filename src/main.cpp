// mirn: the desktop program. Started with the internal firewall switch it
// only configures the firewall and exits; otherwise it is the windowed
// application until an exit is requested or its window closes.

#include <pthread.h>

#include <cstring>
#include <expected>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "app/command_errors/command_texts.h"
#include "app/commands/configure_firewall.h"
#include "app/commands/dispatch_command.h"
#include "app/commands/quit_app.h"
#include "app/configuration/app_configuration.h"
#include "app/desktop_shell.h"
#include "app/reply/page_reply.h"
#include "app/setup/program_exit.h"
#include "app/setup/setup_app.h"
#include "app/shell/automation_switch.h"
#include "app/shell/shell.h"
#include "app/shell/single_instance/instance_guard.h"
#include "app/shell/single_instance/launch_token.h"
#include "app/shell/window_behaviour/window_behaviour.h"
#include "common/app_identity.h"
#include "common/clock.h"
#include "common/fill_text.h"
#include "common/log.h"
#include "network/internal_firewall_mode.h"
#include "platform/process/pipe_signal.h"
#include "service/runtime.h"

namespace mirn {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kConfigurationStackBytes = 8'388'608;

// The configuration's tables are large aggregates; building them wants more stack
// than a default thread may have, so it gets a thread of its own.
[[nodiscard]] std::expected<app::AppConfiguration, std::string> build_configuration_on_own_stack() {
  struct Job {
    std::optional<std::expected<app::AppConfiguration, app::AppConfigurationError>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kConfigurationStackBytes);
  pthread_t thread{};
  if (status == 0) {
    status = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          static_cast<Job*>(data)->result = app::build_app_configuration();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0)
    return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(status)));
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

// The shared runtime: made when the first part needs it (the setup step),
// ended before the process exits, and never destroyed: the process ends
// with it. Main thread only.
class RuntimeOnFirstUse {
 public:
  service::Runtime& get() {
    if (!runtime_) runtime_.emplace();
    return *runtime_;
  }
  // Io threads first, then the blocking pool, for a bounded time.
  void end_for_exit() {
    if (runtime_) app::end_runtime_for_exit(*runtime_);
  }

 private:
  std::optional<service::Runtime> runtime_;
};

using app::end_process;

[[noreturn]] void fail_start(std::string_view cause) {
  std::cerr << text::fill_text(app::texts::kStartFailed, {{"cause", cause}}) << std::endl;
  end_process(kStartFailed);
}

[[noreturn]] void run_desktop_app(std::span<const char* const> arguments) {
  if (const auto code = network::run_internal_firewall_mode(arguments)) end_process(*code);

  const std::string launch_token = app::shell::take_launch_token();
  // Before any window: a later start only asks the running program to show its window, then ends.
  auto claimed = app::shell::claim_single_instance(app::shell::instance_paths_for(kAppIdentifier), launch_token);
  if (!claimed && claimed.error() == app::shell::InstanceError::first_instance_unreachable) {
    std::cerr << app::shell::instance_error_text(claimed.error()) << std::endl;
    end_process(0);
  }
  if (!claimed) fail_start(app::shell::instance_error_text(claimed.error()));
  if (std::holds_alternative<app::shell::SecondaryInstance>(*claimed)) end_process(0);
  std::optional<app::shell::PrimaryInstance> instance(std::move(std::get<app::shell::PrimaryInstance>(*claimed)));

  auto configuration = build_configuration_on_own_stack();
  if (!configuration) fail_start(configuration.error());

  RuntimeOnFirstUse runtime;
  std::shared_ptr<app::AppState> state;
  std::unique_ptr<app::shell::WindowBehaviour> window_behaviour;
  app::shell::ShellHooks hooks{
      .setup = [&](const std::shared_ptr<app::DesktopShell>& shell) -> std::expected<void, std::string> {
        service::Runtime& shared_runtime = runtime.get();
        auto created = app::setup_app(app::AppContext{
            .shell = shell,
            .executor = shared_runtime.executor(),
            .blocking_pool = shared_runtime.blocking_pool(),
            .clock = std::make_shared<const SystemClock>(),
            .system = app::DesktopSystem{},
            .stop_waits = app::RunLoopStopWaits{},
        });
        if (!created) return std::unexpected(std::string(app::setup_error_text(created.error())));
        state = std::move(*created);
        // The state exists before the tray: the tray's menu reads its flags.
        auto installed = app::shell::WindowBehaviour::install({
            .shell = shell,
            .flags =
                [weak = std::weak_ptr<app::AppState>(state)] {
                  const auto held = weak.lock();
                  if (!held) return app::WindowFlags{};
                  return app::WindowFlags{held->service_running.load(), held->unsaved_changes.load()};
                },
            .tray_icon = app::shell::TrayIconImage{configuration->window_icon.width, configuration->window_icon.height,
                                                   configuration->window_icon.rgba},
            .instance = &*instance,
        });
        if (!installed) return std::unexpected(installed.error());
        window_behaviour = std::move(*installed);
        return {};
      },
      .command = [&](std::string_view name, std::string_view args_json,
                     app::PageReplySink reply) { app::dispatch_command(state, name, args_json, std::move(reply)); },
      .log = log_toolkit_message,
      .end_session =
          [&](app::shell::SessionEnd) {
            if (state) app::quit_for_session_end(state);
          },
  };
  const app::shell::ShellOptions options{.automation = app::shell::automation_allowed_here(),
                                         .launch_token = launch_token};
  const auto ended = app::shell::run_shell(*configuration, std::move(hooks), options);
  // Whatever ended the window (a quit with nothing at stake goes straight to the exit), a firewall
  // configuration's elevated child ends with the program, and what it started with it.
  if (state) (void)app::end_firewall_configuration(*state);
  runtime.end_for_exit();
  if (!ended) {
    std::string cause(app::shell::shell_error_text(ended.error().error));
    if (!ended.error().detail.empty()) cause += ": " + ended.error().detail;
    fail_start(cause);
  }
  // The socket goes before the lock, so a start that finds the lock free never meets our socket.
  window_behaviour.reset();
  instance.reset();
  end_process(*ended);
}

}  // namespace
}  // namespace mirn

int main(int argc, char** argv) {
  mirn::platform::ignore_pipe_signal();
  mirn::run_desktop_app(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
