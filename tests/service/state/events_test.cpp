/*
 * Runs the announcement and emitter functions against a shell that records its calls, then
 * compares the recorded list with the expected one, JSON text included. Comparing whole vectors
 * checks order as well as content, and a call too many fails like a missing one. Each test builds
 * its own service, so nothing recorded carries over.
 */
#include <gtest/gtest.h>

#include "service/state/service_events.h"
#include "service/state/service_state_texts.h"
#include "test_service.h"

namespace mirn::service {
namespace {

using testing::make_test_service;
using Call = mirn::testing::ShellCall;

TEST(Announcements, IdleStopSetsTheTooltipThenSendsSortedKeys) {
  auto test = make_test_service();
  announce_idle_stop(*test.state);
  EXPECT_EQ(test.shell->calls(), (std::vector<Call>{
                                     {"tooltip", "main-tray", "MIRN – wegen Inaktivität gestoppt"},
                                     {"event", "service-status-changed", R"({"reason":"idle","status":"stopped"})"},
                                 }));
}

// The loss goes out as network-changed alone: an added service-status-changed would make the
// vectors differ in length.
TEST(Announcements, NetworkLossSendsOnlyTheNetworkEvent) {
  auto test = make_test_service();
  announce_network_lost(*test.state);
  EXPECT_EQ(test.shell->calls(), (std::vector<Call>{
                                     {"tooltip", "main-tray", "MIRN – Netzwerk verloren, Dienst gestoppt"},
                                     {"event", "network-changed", R"({"available":false})"},
                                 }));
}

TEST(Announcements, WithoutATrayIconTheEventsStillGo) {
  auto test = make_test_service();
  test.shell->has_tray_icon = false;
  announce_idle_stop(*test.state);
  announce_network_lost(*test.state);
  // Two calls for two announcements means both tooltips dropped out. It is an ASSERT because the
  // next check indexes element 1.
  ASSERT_EQ(test.shell->calls().size(), 2u);
  EXPECT_EQ(test.shell->events()[1].name, "network-changed");
}

TEST(Emitters, WithoutAShellHandleNothingIsSentAndNothingFails) {
  auto test = make_test_service({}, /*with_shell=*/false);
  announce_idle_stop(*test.state);
  emit_session_event(*test.state, texts::event_sessions_changed, SessionsReset{test.state->service_id});
  EXPECT_TRUE(test.shell->calls().empty());
}

TEST(Emitters, ARefusingShellLeavesTheCallerUntouched) {
  auto test = make_test_service();
  test.shell->refuse_events = true;
  // The refused event is neither recorded nor sent later: after the second attempt the list holds
  // exactly one. The ids keep the caller's order, "b" before "a".
  emit_session_event(*test.state, texts::event_sessions_changed, SessionsRemoved{"svc", {"b", "a"}});
  test.shell->refuse_events = false;
  emit_session_event(*test.state, texts::event_sessions_changed, SessionsRemoved{"svc", {"b", "a"}});
  EXPECT_EQ(
      test.shell->events(),
      (std::vector<Call>{{"event", "sessions-changed", R"({"kind":"remove","serviceId":"svc","ids":["b","a"]})"}}));
}

}  // namespace
}  // namespace mirn::service
