#include "service/state/service_events.h"

#include <gtest/gtest.h>

#include "service/state/journal.h"
#include "test_service.h"

namespace mirn::service {
namespace {

using mirn::testing::IdleStopReport;
using mirn::testing::NetworkLostReport;
using Report = mirn::testing::ServiceReport;
using testing::make_test_service;
using testing::run_async;

const SessionView kPhone{
    "s-1", "10.0.0.2", "Telefon", "Firefox", "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05+00:00"};

// The journal's record of the one transfer after its start and after its end.
struct Journaled {
  TransferRecord started;
  TransferRecord finished;
};

// Every kind of report, as the service's parts make them: the session store
// through report_sessions_changed, the journal through its start and
// update, the run loop's duties through the two stops.
Journaled report_each_kind(ServiceState& service) {
  report_sessions_changed(service, SessionUpsert{service.service_id, kPhone});
  report_sessions_changed(service, SessionsRemoved{service.service_id, {"s-2", "s-1"}});
  report_sessions_changed(service, SessionsReset{service.service_id});
  Journaled journaled;
  run_async(start_transfer(service, "t-1", "s-1", TransferDirection::download, "Größe.txt", 7));
  journaled.started = run_async(journal_snapshot(service)).at(0);
  run_async(update_transfer(service, "t-1", 7, TransferState::complete));
  journaled.finished = run_async(journal_snapshot(service)).at(0);
  report_idle_stop(service);
  report_network_lost(service);
  return journaled;
}

TEST(ServiceReports, EachKindReachesTheObserverAsTheServicesRecordInOrder) {
  auto test = make_test_service();
  auto& service = *test.state;
  const auto journaled = report_each_kind(service);

  EXPECT_EQ(journaled.finished.state, TransferState::complete);
  EXPECT_EQ(test.observer->reports(), (std::vector<Report>{
                                          SessionChange{SessionUpsert{service.service_id, kPhone}},
                                          SessionChange{SessionsRemoved{service.service_id, {"s-2", "s-1"}}},
                                          SessionChange{SessionsReset{service.service_id}},
                                          TransferUpdate{service.service_id, journaled.started},
                                          TransferUpdate{service.service_id, journaled.finished},
                                          IdleStopReport{},
                                          NetworkLostReport{},
                                      }));
}

TEST(ServiceReports, WithoutAnObserverNothingIsReportedAndNothingFails) {
  auto test = make_test_service({}, /*with_observer=*/false);
  const auto journaled = report_each_kind(*test.state);
  EXPECT_EQ(journaled.finished.state, TransferState::complete);
  EXPECT_TRUE(test.observer->reports().empty());
}

}  // namespace
}  // namespace mirn::service
