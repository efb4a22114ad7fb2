#include "app/commands/command_table.h"

#include "app/commands/configure_firewall.h"
#include "app/commands/export_diagnostics.h"
#include "app/commands/get_app_snapshot.h"
#include "app/commands/get_service_status.h"

#include <array>

namespace mirn::app {
namespace {

constexpr std::array kTaskCommands = {
    CommandEntry{"configure_firewall", prepare_configure_firewall},
    CommandEntry{"export_diagnostics", prepare_export_diagnostics},
    CommandEntry{"get_app_snapshot", prepare_get_app_snapshot},
    CommandEntry{"get_service_status", prepare_get_service_status},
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
