#include "platform/firewall/process_status.h"

#include <cerrno>
#include <stop_token>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using std::chrono::milliseconds;

// A firewall program's failed run as the window hears of it. Each failure
// comes from a real run; errno is left at another value before the status
// is read, as the steps after a failed start leave it.
TEST(FirewallProcessStatus, EachFailureGivesItsOwnCode) {
  mirn::testing::TempFolder folder;
  std::stop_source stopped;
  stopped.request_stop();
  ProcessOptions stop_requested;
  stop_requested.stop = stopped.get_token();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    milliseconds time_limit;
    ProcessOptions options;
    ProcessFailure failure;
    FirewallStatusCode status;
  };
  const Case cases[] = {
      {"past its time limit",
       {"/bin/sh", "-c", "exec sleep 30"},
       milliseconds{200},
       {},
       ProcessFailure::timed_out,
       0x8007006E},  // ETIMEDOUT
      {"stopped",
       {"/bin/sh", "-c", "exec sleep 30"},
       milliseconds{30000},
       stop_requested,
       ProcessFailure::stopped,
       0x8007007D},  // ECANCELED
      {"not there",
       {folder.at("missing")},
       milliseconds{30000},
       {},
       ProcessFailure::start_failed,
       0x80070002},  // ENOENT
  };
  for (const auto& c : cases) {
    auto ended = run_process(c.argv, c.time_limit, c.options);
    ASSERT_FALSE(ended) << c.what;
    EXPECT_EQ(ended.error().failure, c.failure) << c.what;
    errno = EACCES;
    EXPECT_EQ(firewall_status_of(ended.error()), c.status) << c.what;
  }
}

}  // namespace
}  // namespace mirn::platform
