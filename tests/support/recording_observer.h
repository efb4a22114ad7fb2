#pragma once

// A service observer for tests: records every report in order, as the
// service's own records.

#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "service/state/service_observer.h"

namespace mirn::testing {

struct IdleStopReport {
  bool operator==(const IdleStopReport&) const = default;
};

struct NetworkLostReport {
  bool operator==(const NetworkLostReport&) const = default;
};

using ServiceReport = std::variant<service::SessionChange, service::TransferUpdate, IdleStopReport, NetworkLostReport>;

class RecordingObserver final : public service::ServiceObserver {
 public:
  // Runs at the moment of each report, before it is recorded; tests use it
  // to look at the reporter's state while it reports.
  std::function<void(const ServiceReport&)> on_report;

  void sessions_changed(const service::SessionChange& change) override { record(change); }
  void transfer_updated(const service::TransferUpdate& update) override { record(update); }
  void stopped_when_idle() override { record(IdleStopReport{}); }
  void network_lost() override { record(NetworkLostReport{}); }

  std::vector<ServiceReport> reports() const {
    std::lock_guard guard(lock_);
    return reports_;
  }

  std::vector<service::SessionChange> session_changes() const { return reports_of<service::SessionChange>(); }
  std::vector<service::TransferUpdate> transfer_updates() const { return reports_of<service::TransferUpdate>(); }

 private:
  void record(ServiceReport report) {
    if (on_report) on_report(report);
    std::lock_guard guard(lock_);
    reports_.push_back(std::move(report));
  }

  template <class Kind>
  std::vector<Kind> reports_of() const {
    std::vector<Kind> found;
    for (const auto& report : reports()) {
      if (const auto* kind = std::get_if<Kind>(&report)) found.push_back(*kind);
    }
    return found;
  }

  mutable std::mutex lock_;
  std::vector<ServiceReport> reports_;
};

}  // namespace mirn::testing
