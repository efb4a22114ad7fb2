#pragma once

#include <optional>
#include <string>

#include "app/commands/command_table.h"

namespace mirn::app {

// Arguments: networkApproval and broadShareApproval, each a token or null.
[[nodiscard]] PreparedCommand prepare_start_service(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// The whole start under the lifecycle lock: settings check, adapter choice,
// the two approvals, share preparation, the trusted network remembered and
// saved, the service started, then record, flag, tooltip and event.
[[nodiscard]] boost::asio::awaitable<CommandResult> start_service(std::shared_ptr<AppState> state,
                                                                  std::optional<std::string> network_approval,
                                                                  std::optional<std::string> broad_share_approval);

}  // namespace mirn::app
