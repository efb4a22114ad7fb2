#include "app/page_events/page_event_observer.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/page_events/page_event_records.h"
#include "app/page_events/page_event_texts.h"
#include "common/compact_json.h"

namespace mirn::app {
namespace {

std::optional<std::string> written(const nlohmann::ordered_json& record) {
  auto text = write_compact(record);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The unit separator cannot occur in a service id or a transfer id, so the key is unambiguous.
TransferSlot slot_of(const service::TransferUpdate& update) {
  return TransferSlot{.key = update.service_id + '\x1f' + update.transfer.id,
                      .final_state = service::is_final(update.transfer.state)};
}

}  // namespace

void PageEventObserver::sessions_changed(const service::SessionChange& change) {
  shell_->emit_pending_to_all_windows(PendingPageEvent{
      .name = std::string(page_event_texts::kSessionsChanged),
      .write_payload = [change] { return written(session_change_to_json(change)); },
      .transfer = std::nullopt,
  });
}

void PageEventObserver::transfer_updated(const service::TransferUpdate& update) {
  shell_->emit_pending_to_all_windows(PendingPageEvent{
      .name = std::string(page_event_texts::kTransferUpdated),
      .write_payload = [update] { return written(transfer_update_to_json(update)); },
      .transfer = slot_of(update),
  });
}

void PageEventObserver::stopped_when_idle() {
  shell_->set_tray_tooltip(page_event_texts::kMainTrayId, page_event_texts::kTooltipIdleStop);
  shell_->emit_to_all_windows(page_event_texts::kServiceStatusChanged, std::string(page_event_texts::kIdleStopPayload));
}

void PageEventObserver::network_lost() {
  shell_->set_tray_tooltip(page_event_texts::kMainTrayId, page_event_texts::kTooltipNetworkLost);
  shell_->emit_to_all_windows(page_event_texts::kNetworkChanged, std::string(page_event_texts::kNetworkLostPayload));
}

}  // namespace mirn::app
