#pragma once

#include <filesystem>
#include <memory>

#include "common/clock.h"

namespace mirn::app {

// Sets up the log in `folder` (created with its parents) and installs it for
// the whole process. Logging is a help, never a condition: every failure
// leaves the program running without a log. False when no log was set up.
bool init_logging(const std::filesystem::path& folder, std::shared_ptr<const Clock> clock);

}  // namespace mirn::app
