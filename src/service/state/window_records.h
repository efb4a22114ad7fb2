#pragma once

// The JSON form of the records sent to the window: session and transfer
// events, whose members the desktop's records reuse. Every key is always
// written in its fixed order, null for an absent value; common/compact_json.h
// writes them.

#include <nlohmann/json_fwd.hpp>

#include "service/state/service_events.h"
#include "service/state/service_state.h"

namespace mirn::service {

nlohmann::ordered_json session_view_to_json(const SessionView& view);
nlohmann::ordered_json transfer_record_to_json(const TransferRecord& record);
nlohmann::ordered_json transfer_updated_to_json(const TransferUpdatedPayload& payload);
nlohmann::ordered_json session_event_to_json(const SessionEventKind& event);

}  // namespace mirn::service
