#include "service/api/directory/modified_at.h"

#include <limits>

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

TEST(ModifiedAt, FormatsUtcWithFewestExactFractionDigits) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {1'788'430'272, 0, "2026-09-03T10:11:12+00:00"},
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {951'782'400, 0, "2000-02-29T00:00:00+00:00"},
      {0, 500'000'000, "1970-01-01T00:00:00.500+00:00"},
      {0, 120'000, "1970-01-01T00:00:00.000120+00:00"},
      {0, 1, "1970-01-01T00:00:00.000000001+00:00"},
      {253'402'300'799, 0, "9999-12-31T23:59:59+00:00"},
      {253'402'300'800, 0, "+10000-01-01T00:00:00+00:00"},
      {-62'167'219'200, 0, "0000-01-01T00:00:00+00:00"},
      {-62'167'219'201, 0, "-0001-12-31T23:59:59+00:00"},
  };
  for (const auto& [seconds, nanos, text] : cases) EXPECT_EQ(format_modified_at(seconds, nanos), text) << seconds;
}

TEST(ModifiedAt, ExtremeFileTimesDoNotOverflow) {
  EXPECT_FALSE(format_modified_at(std::numeric_limits<std::int64_t>::max(), 0).empty());
  EXPECT_EQ(format_modified_at(std::numeric_limits<std::int64_t>::min(), 0).front(), '-');
}

}  // namespace
}  // namespace mirn::api
