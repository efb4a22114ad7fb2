#include "common/saturating.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace mirn {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Saturating, AddStopsAtTheTopWhicheverSideIsLarge) {
  struct Case {
    std::uint64_t a, b, sum;
  };
  for (const Case& c : {Case{2, 3, 5}, Case{kMax - 1, 1, kMax}, Case{kMax, 1, kMax}, Case{1, kMax, kMax},
                        Case{kMax, kMax, kMax}, Case{0, kMax, kMax}}) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
}

TEST(Saturating, SubStopsAtZero) {
  EXPECT_EQ(saturating_sub(5, 3), 2u);
  EXPECT_EQ(saturating_sub(3, 5), 0u);
  EXPECT_EQ(saturating_sub(0, kMax), 0u);
}

}  // namespace
}  // namespace mirn
