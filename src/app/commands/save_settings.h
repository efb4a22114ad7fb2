#pragma once

#include "app/commands/command_table.h"
#include "domain/settings/app_settings.h"

namespace mirn::app {

// Argument: settings (the settings file's JSON form).
[[nodiscard]] PreparedCommand prepare_save_settings(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// Checks the draft before any lock, then (service stopped) makes the
// recovery copy while a configuration warning stands, stores the draft as
// schema 4 and answers the stored record.
[[nodiscard]] boost::asio::awaitable<CommandResult> save_settings(std::shared_ptr<AppState> state,
                                                                  settings::AppSettings draft);

}  // namespace mirn::app
