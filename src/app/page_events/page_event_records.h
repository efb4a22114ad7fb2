#pragma once

// The JSON form of the service's records as the desktop page reads them:
// the payloads of the session and transfer events, whose members the
// desktop's records reuse. Every key is always written in its fixed order,
// null for an absent value; common/compact_json.h writes them.

#include <nlohmann/json_fwd.hpp>

#include "service/state/service_observer.h"

namespace mirn::app {

nlohmann::ordered_json session_view_to_json(const service::SessionView& view);
nlohmann::ordered_json transfer_record_to_json(const service::TransferRecord& record);
nlohmann::ordered_json transfer_update_to_json(const service::TransferUpdate& update);
nlohmann::ordered_json session_change_to_json(const service::SessionChange& change);

}  // namespace mirn::app
