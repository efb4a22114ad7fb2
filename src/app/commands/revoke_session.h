#pragma once

#include <string>

#include "app/commands/command_table.h"

namespace mirn::app {

// Argument: sessionId, the public id of a session.
[[nodiscard]] PreparedCommand prepare_revoke_session(const std::shared_ptr<AppState>& state,
                                                     const nlohmann::json& args);

// Ends the session with exactly that id: its cookie no longer counts, its
// downloads stop, its incomplete uploads are cancelled, its cursors go; then
// the windows hear of its removal.
[[nodiscard]] boost::asio::awaitable<CommandResult> revoke_session(std::shared_ptr<AppState> state,
                                                                   std::string session_id);

}  // namespace mirn::app
