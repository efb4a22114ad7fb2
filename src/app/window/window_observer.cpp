#include "app/window/window_observer.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/window/window_records.h"
#include "app/window/window_texts.h"
#include "common/compact_json.h"

namespace mirn::app {
namespace {

// A record that cannot be written (a text that is not UTF-8) leaves its event out.
void emit_record(ShellHandle& shell, std::string_view event, const nlohmann::ordered_json& record) {
  auto payload = write_compact(record);
  if (payload) shell.emit_to_all_windows(event, std::move(*payload));
}

}  // namespace

void WindowObserver::sessions_changed(const service::SessionChange& change) {
  emit_record(*shell_, window_texts::kSessionsChanged, session_change_to_json(change));
}

void WindowObserver::transfer_updated(const service::TransferUpdate& update) {
  emit_record(*shell_, window_texts::kTransferUpdated, transfer_update_to_json(update));
}

void WindowObserver::stopped_when_idle() {
  shell_->set_tray_tooltip(window_texts::kMainTrayId, window_texts::kTooltipIdleStop);
  shell_->emit_to_all_windows(window_texts::kServiceStatusChanged, std::string(window_texts::kIdleStopPayload));
}

void WindowObserver::network_lost() {
  shell_->set_tray_tooltip(window_texts::kMainTrayId, window_texts::kTooltipNetworkLost);
  shell_->emit_to_all_windows(window_texts::kNetworkChanged, std::string(window_texts::kNetworkLostPayload));
}

}  // namespace mirn::app
