#include "app/command_errors/command_error.h"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "common/log.h"

namespace mirn::app {
namespace {

struct CodeNames {
  std::string_view wire;
  std::string_view log;
};

// A switch without a default: a code added to the enum without its names
// fails the build (-Werror=switch), rather than reading past a table.
constexpr CodeNames names_of(CommandErrorCode code) noexcept {
  using enum CommandErrorCode;
  switch (code) {
    case ActiveTransfers:
      return {"ACTIVE_TRANSFERS", "ActiveTransfers"};
    case BroadShare:
      return {"BROAD_SHARE", "BroadShare"};
    case DiagnosticsExportFailed:
      return {"DIAGNOSTICS_EXPORT_FAILED", "DiagnosticsExportFailed"};
    case FirewallConfigurationFailed:
      return {"FIREWALL_CONFIGURATION_FAILED", "FirewallConfigurationFailed"};
    case NetworkUnavailable:
      return {"NETWORK_UNAVAILABLE", "NetworkUnavailable"};
    case NetworkUntrusted:
      return {"NETWORK_UNTRUSTED", "NetworkUntrusted"};
    case ServiceAlreadyRunning:
      return {"SERVICE_ALREADY_RUNNING", "ServiceAlreadyRunning"};
    case ServiceNotRunning:
      return {"SERVICE_NOT_RUNNING", "ServiceNotRunning"};
    case ServiceStartFailed:
      return {"SERVICE_START_FAILED", "ServiceStartFailed"};
    case SessionNotFound:
      return {"SESSION_NOT_FOUND", "SessionNotFound"};
    case SettingsInvalid:
      return {"SETTINGS_INVALID", "SettingsInvalid"};
    case SettingsSaveFailed:
      return {"SETTINGS_SAVE_FAILED", "SettingsSaveFailed"};
    case SharePreparationFailed:
      return {"SHARE_PREPARATION_FAILED", "SharePreparationFailed"};
    case ShareValidationFailed:
      return {"SHARE_VALIDATION_FAILED", "ShareValidationFailed"};
    case UnsavedChanges:
      return {"UNSAVED_CHANGES", "UnsavedChanges"};
  }
  return {};
}

// The enumerators run from 0 without gaps, so the first value the switch
// does not name is the count.
constexpr std::size_t count_codes() noexcept {
  std::size_t count = 0;
  while (!names_of(static_cast<CommandErrorCode>(count)).wire.empty()) ++count;
  return count;
}
constexpr std::size_t kCodeCount = count_codes();

nlohmann::ordered_json context_to_json(const CommandErrorContext& context) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, NetworkApprovalContext>) {
          json["kind"] = "networkApproval";
          json["token"] = value.token;
          json["networkName"] = value.network_name;
        } else if constexpr (std::is_same_v<T, BroadShareApprovalContext>) {
          json["kind"] = "broadShareApproval";
          json["token"] = value.token;
          json["path"] = value.path;
        } else {
          json["kind"] = "activeTransfers";
          json["count"] = value.count;
        }
      },
      context);
  return json;
}

}  // namespace

std::vector<CommandErrorCode> command_error_codes() {
  std::vector<CommandErrorCode> codes;
  codes.reserve(kCodeCount);
  for (std::size_t i = 0; i < kCodeCount; ++i) codes.push_back(static_cast<CommandErrorCode>(i));
  return codes;
}

std::string_view command_error_wire_text(CommandErrorCode code) noexcept { return names_of(code).wire; }

std::string_view command_error_log_name(CommandErrorCode code) noexcept { return names_of(code).log; }

CommandError command_error(CommandErrorCode code, std::string_view message,
                           std::optional<CommandErrorContext> context) {
  return CommandError{code, std::string(message), std::move(context)};
}

nlohmann::ordered_json command_error_to_json(const CommandError& error) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = command_error_wire_text(error.code);
  json["message"] = error.message;
  json["context"] = error.context ? context_to_json(*error.context) : nlohmann::ordered_json(nullptr);
  return json;
}

std::string serialize_command_error(const CommandError& error) {
  return command_error_to_json(error).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void log_command_failure(CommandErrorCode code, std::string_view operation, std::string_view step) {
  auto& logger = log::logger(log::kCommandsTarget);
  if (step.empty()) {
    logger.warn("{} error_code={} operation=\"{}\"", texts::kCommandFailureLog, command_error_log_name(code),
                operation);
    return;
  }
  logger.warn("{} error_code={} operation=\"{}\" step={}", texts::kCommandFailureLog, command_error_log_name(code),
              operation, step);
}

}  // namespace mirn::app
