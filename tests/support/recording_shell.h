#pragma once

// Window shells for tests without a display: record every call in order.
// RecordingShell is what the service's window observer talks to;
// RecordingDesktopShell adds the desktop's exit and window requests. The setup step's wiring (shell
// operations, the tray's setter, activation tokens) belongs to a window,
// which these shells have not: they take none of it.

#include <concepts>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_shell.h"
#include "app/page_events/shell_handle.h"

namespace mirn::testing {

struct ShellCall {
  std::string kind;  // "event", "tooltip", "exit" or "show"
  std::string name;  // event name, tray id or exit code
  std::string text;  // payload JSON or tooltip

  bool operator==(const ShellCall&) const = default;
};

template <std::derived_from<app::ShellHandle> Shell>
class BasicRecordingShell : public Shell {
 public:
  using Call = ShellCall;

  // A shell without a tray icon refuses tooltips; one that refuses events
  // reports each as not sent. Neither records what it refused.
  bool has_tray_icon = true;
  bool refuse_events = false;
  // Runs at the moment of each event, before it is recorded; tests use it to
  // look at the sender's state while it sends.
  std::function<void(std::string_view event, const std::string& payload)> on_event;

  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    if (on_event) on_event(event, payload_json);
    if (refuse_events) return false;
    record({"event", std::string(event), std::move(payload_json)});
    return true;
  }

  // Writes the payload at once; an event whose payload cannot be written is
  // recorded as the page gets it: not at all.
  bool emit_pending_to_all_windows(app::PendingPageEvent event) override {
    auto payload = event.write_payload();
    if (!payload) return true;
    return emit_to_all_windows(event.name, std::move(*payload));
  }

  bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) override {
    if (!has_tray_icon) return false;
    record({"tooltip", std::string(tray_id), std::string(tooltip)});
    return true;
  }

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

  std::vector<Call> events() const { return calls_of("event"); }

 protected:
  void record(Call call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

using RecordingShell = BasicRecordingShell<app::ShellHandle>;

class RecordingDesktopShell final : public BasicRecordingShell<app::DesktopShell> {
 public:
  void request_exit(int code) override { record({"exit", std::to_string(code), {}}); }
  void show_main_window() override { record({"show", {}, {}}); }
  bool register_shell_operation(std::string_view, app::ShellOperation) override { return false; }
  void set_tray_tooltip_setter(app::TrayTooltipSetter) override {}
  void set_activation_token(std::string) override {}
};

}  // namespace mirn::testing
