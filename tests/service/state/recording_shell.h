#pragma once

// A window shell for tests: records every event and tooltip in order.

#include "service/state/shell_handle.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mirn::service::testing {

class RecordingShell final : public ShellHandle {
 public:
  struct Call {
    std::string kind;  // "event" or "tooltip"
    std::string name;  // event name or tray id
    std::string text;  // payload JSON or tooltip

    bool operator==(const Call&) const = default;
  };

  bool has_tray_icon = true;
  bool refuse_events = false;
  // Runs at the moment of each event, before it is recorded; tests use it to
  // look at the sender's state while it sends.
  std::function<void()> on_event;

  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    if (on_event) on_event();
    std::lock_guard lock(mutex_);
    if (refuse_events) return false;
    calls_.push_back({"event", std::string(event), std::move(payload_json)});
    return true;
  }

  bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    if (!has_tray_icon) return false;
    calls_.push_back({"tooltip", std::string(tray_id), std::string(tooltip)});
    return true;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<Call> events() const {
    std::vector<Call> out;
    for (auto& call : calls()) {
      if (call.kind == "event") out.push_back(call);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace mirn::service::testing
