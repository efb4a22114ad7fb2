#pragma once

// Named loggers, one per target, shared by every library of the program.
// Until a collector is installed (the desktop program does it at start-up)
// their lines go nowhere; afterwards every line goes to that collector,
// which filters by target and level and writes what passes.

#include <chrono>
#include <memory>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

namespace mirn::log {

// Targets. The desktop program's own targets begin with "mirn::"; the HTTP
// layer's target does not, so that the default filter can keep it quieter.
inline constexpr std::string_view kServiceTarget = "mirn::service";
inline constexpr std::string_view kCommandsTarget = "mirn::commands";
inline constexpr std::string_view kSettingsTarget = "mirn::settings";
inline constexpr std::string_view kHttpLayerTarget = "http";
inline constexpr std::string_view kShellTarget = "gtk";
// The window shell's own lines (its web process, its tray icon), apart from the toolkit's.
inline constexpr std::string_view kDesktopShellTarget = "mirn::shell";

class Collector {
 public:
  virtual ~Collector() = default;
  // Called on the thread that raised the line; must not block on output.
  virtual void accept(const spdlog::details::log_msg& message) = 0;
  // Waits at most `bound` until every line accepted so far is written; false
  // when the bound passed first. A collector that writes as it accepts has
  // nothing to wait for.
  virtual bool flush_within(std::chrono::milliseconds bound) {
    (void)bound;
    return true;
  }
};

// The logger of one target; created on first use, lives for the process.
spdlog::logger& logger(std::string_view target);

// Makes `collector` the process-wide destination. Only the first call wins:
// false (and `collector` unused) when one is installed already.
bool install_collector(std::shared_ptr<Collector> collector);

// One line under `target`, for sources that hand over plain text (the
// shell's toolkit messages).
void log_line(std::string_view target, spdlog::level::level_enum level, std::string_view message);

// The installed collector's flush_within; true when none is installed.
bool flush_within(std::chrono::milliseconds bound);

}  // namespace mirn::log
