#pragma once

// An AppState on a real runtime, a manual clock and a recording shell,
// with the system queries counted; commands go through dispatch_command as
// the page's bridge sends them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "app/commands/dispatch_command.h"
#include "app/state/app_state.h"
#include "common/clock.h"
#include "domain/settings/settings_file.h"
#include "network/firewall_status.h"
#include "network/network_adapter.h"
#include "platform/fs/temp_folder.h"
#include "service/runtime.h"
#include "support/kept_result.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"
#include "support/recording_shell.h"

namespace mirn::app::testing {

using mirn::testing::ManualClock;
using mirn::testing::RecordingDesktopShell;

struct Reply {
  PageReply::Kind kind;
  std::string body;
  bool operator==(const Reply&) const = default;
};

inline Reply result(std::string body) { return {PageReply::Kind::result, std::move(body)}; }
inline Reply command_error_reply(std::string body) { return {PageReply::Kind::command_error, std::move(body)}; }

std::ostream& operator<<(std::ostream& out, const Reply& reply);

class AppFixture : public ::testing::Test {
 protected:
  AppFixture();
  ~AppFixture() override;

  std::filesystem::path settings_path() const;

  DesktopSystem counting_system();

  void make_state(settings::LoadedSettings loaded, DesktopSystem system);
  void make_state(settings::LoadedSettings loaded = {});

  void set_adapters(std::vector<network::NetworkAdapter> adapters);
  void set_configure_answer(std::function<std::expected<network::FirewallStatus, std::string>(std::uint16_t)> answer);

  // Dispatches as the shell does on its main thread and waits for the answer.
  Reply call(std::string_view name, std::string_view args = "{}");
  Reply call_with(std::shared_ptr<AppState> state, std::string_view name, std::string_view args);

  // Runs a coroutine on the runtime and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return mirn::testing::run_kept(std::move(task),
                                   [this](boost::asio::awaitable<void> kept) { run_to_end(std::move(kept)); });
  }

  // Changes the stored settings as a save would.
  void edit_settings(std::function<void(settings::AppSettings&)> edit);

  mirn::testing::TempFolder folder_;
  service::Runtime runtime_{service::RuntimeSize{2, 2}};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingDesktopShell> shell_ = std::make_shared<RecordingDesktopShell>();
  RunLoopStopWaits stop_waits_;
  service::ServiceLoopTiming service_timing_;
  std::shared_ptr<AppState> state_;
  std::atomic<int> firewall_checks{0};
  std::atomic<int> adapter_listings{0};
  std::atomic<int> firewall_configurations{0};

 private:
  // Spawns `task` on the runtime and waits for its end (see kept_result.h).
  void run_to_end(boost::asio::awaitable<void> task);

  std::mutex adapters_lock_;
  std::vector<network::NetworkAdapter> adapters_;
  std::function<std::expected<network::FirewallStatus, std::string>(std::uint16_t)> configure_answer_;
};

network::NetworkAdapter private_adapter(std::string name, std::string category, bool resolved = true);

}  // namespace mirn::app::testing
