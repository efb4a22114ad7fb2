#pragma once

// The error answer of a desktop command: a fixed code, one German sentence
// for the user and, for the failures the page resolves by asking the user,
// a context.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace mirn::app {

// Alphabetical by wire text.
enum class CommandErrorCode {
  ActiveTransfers,
  BroadShare,
  DiagnosticsExportFailed,
  FirewallConfigurationFailed,
  NetworkUnavailable,
  NetworkUntrusted,
  ServiceAlreadyRunning,
  ServiceNotRunning,
  ServiceStartFailed,
  SessionNotFound,
  SettingsInvalid,
  SettingsSaveFailed,
  SharePreparationFailed,
  ShareValidationFailed,
  UnsavedChanges,
};

// Every code, in the enum's order.
std::vector<CommandErrorCode> command_error_codes();
// "SETTINGS_SAVE_FAILED": what the page receives.
std::string_view command_error_wire_text(CommandErrorCode code) noexcept;
// "SettingsSaveFailed": what the failure log line names.
std::string_view command_error_log_name(CommandErrorCode code) noexcept;

struct NetworkApprovalContext {
  std::string token;
  std::string network_name;
  bool operator==(const NetworkApprovalContext&) const = default;
};

struct BroadShareApprovalContext {
  std::string token;
  std::string path;
  bool operator==(const BroadShareApprovalContext&) const = default;
};

struct ActiveTransfersContext {
  std::uint64_t count = 0;
  bool operator==(const ActiveTransfersContext&) const = default;
};

using CommandErrorContext = std::variant<NetworkApprovalContext, BroadShareApprovalContext, ActiveTransfersContext>;

struct CommandError {
  CommandErrorCode code;
  std::string message;
  std::optional<CommandErrorContext> context;
  bool operator==(const CommandError&) const = default;
};

// An expected failure, answered without a log line.
CommandError command_error(CommandErrorCode code, std::string_view message,
                           std::optional<CommandErrorContext> context = std::nullopt);

// {"code":…,"message":…,"context":{"kind":…,…}|null}
nlohmann::ordered_json command_error_to_json(const CommandError& error);
// Compact text; a text that is not valid UTF-8 is written with U+FFFD.
std::string serialize_command_error(const CommandError& error);

// Writes the one failure warning: the code and the operation label and,
// where an operation's steps fail for causes the user mends differently,
// the label of the step. Labels are fixed words, never a path or address.
void log_command_failure(CommandErrorCode code, std::string_view operation, std::string_view step = {});

// Turns an internal failure into the command's answer. The cause may hold
// paths, addresses or system texts: it is dropped unread, never logged and
// never returned.
template <class Source>
CommandError internal_command_error(CommandErrorCode code, std::string_view message, std::string_view operation,
                                    Source&& source) {
  { [[maybe_unused]] auto dropped = std::forward<Source>(source); }
  log_command_failure(code, operation);
  return command_error(code, message);
}

// The same, naming the step of the operation that failed in the log.
template <class Source>
CommandError internal_step_error(CommandErrorCode code, std::string_view message, std::string_view operation,
                                 std::string_view step, Source&& source) {
  { [[maybe_unused]] auto dropped = std::forward<Source>(source); }
  log_command_failure(code, operation, step);
  return command_error(code, message);
}

}  // namespace mirn::app
