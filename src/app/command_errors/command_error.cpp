#include "app/command_errors/command_error.h"

#include <array>

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "common/log.h"

namespace mirn::app {
namespace {

struct CodeNames {
  CommandErrorCode code;
  std::string_view wire;
  std::string_view log;
};

constexpr std::array kCodeNames = {
    CodeNames{CommandErrorCode::ActiveTransfers, "ACTIVE_TRANSFERS", "ActiveTransfers"},
    CodeNames{CommandErrorCode::BroadShare, "BROAD_SHARE", "BroadShare"},
    CodeNames{CommandErrorCode::DiagnosticsExportFailed, "DIAGNOSTICS_EXPORT_FAILED", "DiagnosticsExportFailed"},
    CodeNames{CommandErrorCode::FirewallConfigurationFailed, "FIREWALL_CONFIGURATION_FAILED",
              "FirewallConfigurationFailed"},
    CodeNames{CommandErrorCode::NetworkUnavailable, "NETWORK_UNAVAILABLE", "NetworkUnavailable"},
    CodeNames{CommandErrorCode::NetworkUntrusted, "NETWORK_UNTRUSTED", "NetworkUntrusted"},
    CodeNames{CommandErrorCode::ServiceAlreadyRunning, "SERVICE_ALREADY_RUNNING", "ServiceAlreadyRunning"},
    CodeNames{CommandErrorCode::ServiceNotRunning, "SERVICE_NOT_RUNNING", "ServiceNotRunning"},
    CodeNames{CommandErrorCode::ServiceStartFailed, "SERVICE_START_FAILED", "ServiceStartFailed"},
    CodeNames{CommandErrorCode::SessionNotFound, "SESSION_NOT_FOUND", "SessionNotFound"},
    CodeNames{CommandErrorCode::SettingsInvalid, "SETTINGS_INVALID", "SettingsInvalid"},
    CodeNames{CommandErrorCode::SettingsSaveFailed, "SETTINGS_SAVE_FAILED", "SettingsSaveFailed"},
    CodeNames{CommandErrorCode::SharePreparationFailed, "SHARE_PREPARATION_FAILED", "SharePreparationFailed"},
    CodeNames{CommandErrorCode::ShareValidationFailed, "SHARE_VALIDATION_FAILED", "ShareValidationFailed"},
    CodeNames{CommandErrorCode::UnsavedChanges, "UNSAVED_CHANGES", "UnsavedChanges"},
};

constexpr bool lists_every_code_in_order() {
  for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
    if (static_cast<std::size_t>(kCodeNames[i].code) != i) return false;
  }
  return true;
}
static_assert(lists_every_code_in_order(), "kCodeNames names each CommandErrorCode once, in the enum's order");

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

std::vector<CommandErrorCode> command_error_codes() {
  std::vector<CommandErrorCode> codes;
  codes.reserve(kCodeNames.size());
  for (const auto& names : kCodeNames) codes.push_back(names.code);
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

void log_command_failure(CommandErrorCode code, std::string_view operation) {
  log::logger(log::kCommandsTarget)
      .warn("{} error_code={} operation=\"{}\"", texts::kCommandFailureLog, command_error_log_name(code), operation);
}

}  // namespace mirn::app
