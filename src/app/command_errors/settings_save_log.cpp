#include "app/command_errors/settings_save_log.h"

#include "common/log.h"

namespace mirn::app {

void log_settings_save_failure(std::string_view operation, std::string_view cause) {
  log::logger(log::kCommandsTarget).warn("{} operation=\"{}\" cause=\"{}\"", kSettingsSaveFailedLog, operation, cause);
}

}  // namespace mirn::app
