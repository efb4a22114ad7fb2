#pragma once

// The desktop commands the page may call, by exact name. Each entry reads
// the page's arguments (before any lock is taken or any state is read) and
// gives the task that runs the command on the runtime.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/commands/command_result.h"
#include "app/state/app_state.h"

namespace mirn::app {

using CommandTask = std::function<boost::asio::awaitable<CommandResult>()>;
// Error: the shell's text for arguments it cannot use.
using PreparedCommand = std::expected<CommandTask, std::string>;
using CommandPreparer = PreparedCommand (*)(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

struct CommandEntry {
  std::string_view name;
  CommandPreparer prepare;
};

// The commands that run as tasks (all but set_unsaved_changes).
std::span<const CommandEntry> task_commands();
const CommandEntry* find_task_command(std::string_view name);

}  // namespace mirn::app
