/*
 * Feeds WebProcessRestarts lists of end times and compares the verdict given after each end. The
 * times are offsets added to one start point, so the cases span minutes without any waiting.
 */
#include "app/window_decisions/web_process_restarts.h"

#include <vector>

#include <gtest/gtest.h>

namespace mirn::app {
namespace {

using std::chrono::seconds;

struct RestartCase {
  const char* what;
  std::vector<seconds> ends;  // after the start
  std::vector<AfterWebProcessEnd> verdicts;
};

TEST(WebProcessRestarts, ReloadsUntilTheThirdEndWithinAMinute) {
  constexpr auto reload = AfterWebProcessEnd::reload_page;
  constexpr auto message = AfterWebProcessEnd::show_message;
  // An end exactly 60 seconds old no longer counts. With ends at 0, 50, 60 and 100, the one at 60
  // finds only 50 beside it and reloads, while the one at 100 finds 50 and 60 and gives up.
  const std::vector<RestartCase> cases = {
      {"one end", {seconds(0)}, {reload}},
      {"three quick ends", {seconds(0), seconds(1), seconds(2)}, {reload, reload, message}},
      {"the third end just inside the minute", {seconds(0), seconds(30), seconds(59)}, {reload, reload, message}},
      {"ends a minute apart", {seconds(0), seconds(60), seconds(120), seconds(180)}, {reload, reload, reload, reload}},
      {"the oldest end leaves the window",
       {seconds(0), seconds(50), seconds(60), seconds(100)},
       {reload, reload, reload, message}},
      {"once given up, it stays so",
       {seconds(0), seconds(1), seconds(2), seconds(600)},
       {reload, reload, message, message}},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because giving up is permanent and would carry over.
    WebProcessRestarts restarts;
    const auto start = std::chrono::steady_clock::now();
    std::vector<AfterWebProcessEnd> verdicts;
    for (const seconds end : c.ends) verdicts.push_back(restarts.record_end(start + end));
    EXPECT_EQ(verdicts, c.verdicts);
  }
}

}  // namespace
}  // namespace mirn::app
