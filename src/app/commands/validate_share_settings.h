#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "app/commands/command_table.h"
#include "domain/settings/app_settings.h"

namespace mirn::app {

// Argument: settings (the settings file's JSON form).
[[nodiscard]] PreparedCommand prepare_validate_share_settings(const std::shared_ptr<AppState>& state,
                                                              const nlohmann::json& args);

// The folder checks of the draft's active shares, in the blocking pool;
// reads nothing of AppState and takes no lock.
[[nodiscard]] boost::asio::awaitable<CommandResult> validate_share_settings(boost::asio::any_io_executor blocking_pool,
                                                                            settings::AppSettings draft);

}  // namespace mirn::app
