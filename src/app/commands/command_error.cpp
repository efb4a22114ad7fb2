#include "app/commands/command_error.h"

#include <array>

#include <nlohmann/json.hpp>

#include "app/commands/command_texts.h"
#include "common/log.h"

namespace mirn::app {
namespace {

struct CodeNames {
  std::string_view wire;
  std::string_view log;
};

constexpr std::array<CodeNames, 15> kCodeNames = {{
    {"ACTIVE_TRANSFERS", "ActiveTransfers"},
    {"BROAD_SHARE", "BroadShare"},
    {"DIAGNOSTICS_EXPORT_FAILED", "DiagnosticsExportFailed"},
    {"FIREWALL_CONFIGURATION_FAILED", "FirewallConfigurationFailed"},
    {"NETWORK_UNAVAILABLE", "NetworkUnavailable"},
    {"NETWORK_UNTRUSTED", "NetworkUntrusted"},
    {"SERVICE_ALREADY_RUNNING", "ServiceAlreadyRunning"},
    {"SERVICE_NOT_RUNNING", "ServiceNotRunning"},
    {"SERVICE_START_FAILED", "ServiceStartFailed"},
    {"SESSION_NOT_FOUND", "SessionNotFound"},
    {"SETTINGS_INVALID", "SettingsInvalid"},
    {"SETTINGS_SAVE_FAILED", "SettingsSaveFailed"},
    {"SHARE_PREPARATION_FAILED", "SharePreparationFailed"},
    {"SHARE_VALIDATION_FAILED", "ShareValidationFailed"},
    {"UNSAVED_CHANGES", "UnsavedChanges"},
}};

const CodeNames& names_of(CommandErrorCode code) noexcept { return kCodeNames[static_cast<std::size_t>(code)]; }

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

void log_command_failure(CommandErrorCode code, std::string_view operation) {
  log::logger(log::kCommandsTarget)
      .warn("{} error_code={} operation=\"{}\"", texts::kCommandFailureLog, command_error_log_name(code), operation);
}

}  // namespace mirn::app
