#pragma once

// The desktop shell for tests without a display: records every event,
// tooltip, exit request and window request in order.

#include "app/desktop_shell.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirn::testing {

class RecordingDesktopShell final : public app::DesktopShell {
 public:
  struct Call {
    std::string kind;  // "event", "tooltip", "exit" or "show"
    std::string name;  // event name, tray id or exit code
    std::string text;  // payload JSON or tooltip
    bool operator==(const Call&) const = default;
  };

  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    record({"event", std::string(event), std::move(payload_json)});
    return true;
  }
  bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) override {
    record({"tooltip", std::string(tray_id), std::string(tooltip)});
    return true;
  }
  void request_exit(int code) override { record({"exit", std::to_string(code), {}}); }
  void show_main_window() override { record({"show", {}, {}}); }

  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::vector<Call> calls_of(std::string_view kind) const {
    std::vector<Call> found;
    for (auto& call : calls()) {
      if (call.kind == kind) found.push_back(call);
    }
    return found;
  }

 private:
  void record(Call call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace mirn::testing
