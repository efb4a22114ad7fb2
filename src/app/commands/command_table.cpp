#include "app/commands/command_table.h"

#include <array>

#include "app/commands/clear_transfer_history.h"
#include "app/commands/configure_firewall.h"
#include "app/commands/export_diagnostics.h"
#include "app/commands/forget_trusted_network.h"
#include "app/commands/get_app_snapshot.h"
#include "app/commands/get_service_status.h"
#include "app/commands/quit_app.h"
#include "app/commands/revoke_all_sessions.h"
#include "app/commands/revoke_session.h"
#include "app/commands/rotate_access_code.h"
#include "app/commands/save_settings.h"
#include "app/commands/start_service.h"
#include "app/commands/stop_service.h"
#include "app/commands/validate_share_settings.h"

namespace mirn::app {
namespace {

constexpr std::array kTaskCommands = {
    CommandEntry{"clear_transfer_history", prepare_clear_transfer_history},
    CommandEntry{"configure_firewall", prepare_configure_firewall},
    CommandEntry{"export_diagnostics", prepare_export_diagnostics},
    CommandEntry{"forget_trusted_network", prepare_forget_trusted_network},
    CommandEntry{"get_app_snapshot", prepare_get_app_snapshot},
    CommandEntry{"get_service_status", prepare_get_service_status},
    CommandEntry{"quit_app", prepare_quit_app},
    CommandEntry{"revoke_all_sessions", prepare_revoke_all_sessions},
    CommandEntry{"revoke_session", prepare_revoke_session},
    CommandEntry{"rotate_access_code", prepare_rotate_access_code},
    CommandEntry{"save_settings", prepare_save_settings},
    CommandEntry{"start_service", prepare_start_service},
    CommandEntry{"stop_service", prepare_stop_service},
    CommandEntry{"validate_share_settings", prepare_validate_share_settings},
};

}  // namespace

std::span<const CommandEntry> task_commands() { return kTaskCommands; }

const CommandEntry* find_task_command(std::string_view name) {
  for (const auto& entry : kTaskCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace mirn::app
