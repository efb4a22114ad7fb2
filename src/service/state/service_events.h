#pragma once

// The events the service sends to the desktop window, and the two
// announcements of the automatic stops. Without a shell handle they do
// nothing; every failure is dropped. They take no lock of the service.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "service/state/session_record.h"
#include "service/state/transfer_record.h"

namespace mirn::service {

struct ServiceState;

struct SessionUpsert {
  std::string service_id;
  SessionView session;
};

struct SessionsRemoved {
  std::string service_id;
  std::vector<std::string> ids;
};

struct SessionsReset {
  std::string service_id;
};

// The payload of "sessions-changed".
using SessionEventKind = std::variant<SessionUpsert, SessionsRemoved, SessionsReset>;

// The payload of "transfer-updated".
struct TransferUpdatedPayload {
  std::string service_id;
  TransferRecord transfer;
};

// `payload` is a general object; its keys are written in sorted order.
void emit_status_event(const ServiceState& service, std::string_view event, const nlohmann::json& payload);
void emit_session_event(const ServiceState& service, std::string_view event, const SessionEventKind& payload);
void emit_transfer_event(const ServiceState& service, std::string_view event, const TransferUpdatedPayload& payload);

// Tooltip first, then the event.
void announce_idle_stop(const ServiceState& service);
void announce_network_lost(const ServiceState& service);

}  // namespace mirn::service
