#include "common/saturating.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace mirn {
namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

TEST(Saturating, AddStopsAtTheTopWhicheverSideIsLarge) {
  struct Case {
    std::uint64_t a, b, sum;
  };
  for (const Case& c : {Case{2, 3, 5}, Case{max - 1, 1, max}, Case{max, 1, max}, Case{1, max, max}, Case{max, max, max},
                        Case{0, max, max}}) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
}

TEST(Saturating, SubStopsAtZero) {
  EXPECT_EQ(saturating_sub(5, 3), 2u);
  EXPECT_EQ(saturating_sub(3, 5), 0u);
  EXPECT_EQ(saturating_sub(0, max), 0u);
}

}  // namespace
}  // namespace mirn
