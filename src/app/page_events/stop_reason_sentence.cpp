#include "app/page_events/stop_reason_sentence.h"

#include "app/page_events/page_event_texts.h"

namespace mirn::app {

std::optional<std::string_view> stop_reason_sentence(service::StopReason reason) {
  switch (reason) {
    case service::StopReason::idle:
      return std::nullopt;
    case service::StopReason::share_replaced:
      return page_event_texts::kStopShareReplaced;
    case service::StopReason::network_lost:
      return page_event_texts::kStopNetworkLost;
    case service::StopReason::listener_failed:
      return page_event_texts::kStopListenerFailed;
    case service::StopReason::ended_unexpectedly:
      return page_event_texts::kStopEndedUnexpectedly;
  }
  return std::nullopt;
}

}  // namespace mirn::app
