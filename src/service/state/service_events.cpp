#include "service/state/service_events.h"

#include "service/state/service_state.h"

namespace mirn::service {

void report_sessions_changed(const ServiceState& service, const SessionChange& change) {
  if (service.observer) service.observer->sessions_changed(change);
}

void report_transfer_updated(const ServiceState& service, const TransferUpdate& update) {
  if (service.observer) service.observer->transfer_updated(update);
}

void report_idle_stop(const ServiceState& service) {
  if (service.observer) service.observer->stopped_when_idle();
}

void report_network_lost(const ServiceState& service) {
  if (service.observer) service.observer->network_lost();
}

}  // namespace mirn::service
