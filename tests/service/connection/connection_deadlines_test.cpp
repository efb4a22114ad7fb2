#include "service/connection/connection_deadlines.h"

#include <chrono>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;
using namespace std::chrono_literals;

// A read of a body that ended: how long it waited and the bytes it brought.
struct EndedRead {
  std::chrono::milliseconds reading;
  std::size_t bytes;
};

// A read of a body that waits for bytes is woken at the instant its floor
// passes, on the connection's clock, however much reading time and how many
// bytes its earlier reads brought, and whatever time passed between them:
// never later by the time of the earlier reads, never before the floor says.
TEST(ConnectionDeadlinesTest, AWaitingBodyReadIsWokenWhenItsFloorPasses) {
  struct Case {
    const char* name;
    std::vector<EndedRead> earlier;
    std::chrono::milliseconds between;  // after each earlier read
  };
  const Case cases[] = {
      {"the first read", {}, 0ms},
      {"after reads within the grace", {{5s, 10}, {9'500ms, 100}}, 0ms},
      {"after a read that passed a step", {{12s, kBodyFloorBytes + 1}, {3s, 5}}, 0ms},
      {"after reads with time between them", {{8s, 1}, {11s, kBodyFloorBytes}}, 40s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // Only the floor binds: a logged-in connection with hours to go.
    ConnectionDeadlines deadlines{clock, 1h, 6h};
    deadlines.start_body();
    for (const auto& read : c.earlier) {
      deadlines.start_body_read();
      clock.advance(read.reading);
      deadlines.count_body_bytes(read.bytes);
      deadlines.end_body_read();
      clock.advance(c.between);
    }
    deadlines.start_body_read();
    const auto woken = deadlines.next_check(StreamDirection::read, true);
    ASSERT_GT(woken, deadlines.now());
    clock.advance(woken - deadlines.now() - 1ns);
    EXPECT_FALSE(deadlines.body_floor_passed()) << "woken only after the floor had passed";
    clock.advance(1ns);
    EXPECT_TRUE(deadlines.body_floor_passed()) << "woken before the floor passed";
  }
}

}  // namespace
}  // namespace mirn::service
