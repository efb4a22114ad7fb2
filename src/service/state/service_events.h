#pragma once

// The service's reports to its observer (service_observer.h). Without an
// observer they do nothing. They take no lock of the service.

#include "service/state/service_observer.h"

namespace mirn::service {

struct ServiceState;

void report_sessions_changed(const ServiceState& service, const SessionChange& change);
void report_transfer_updated(const ServiceState& service, const TransferUpdate& update);
void report_idle_stop(const ServiceState& service);
void report_network_lost(const ServiceState& service);

}  // namespace mirn::service
