#include "service/api/download/byte_range.h"

#include <string>

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

constexpr std::uint64_t kSize = 1000;

TEST(ParseRange, NoHeaderIsTheWholeFile) {
  EXPECT_EQ(parse_range_value(std::nullopt, kSize), (ByteRange{0, 999, false}));
  EXPECT_EQ(parse_range_value(std::nullopt, 1), (ByteRange{0, 0, false}));
}

TEST(ParseRange, AcceptedSpans) {
  struct Case {
    std::string value;
    ByteRange range;
  };
  const Case cases[] = {
      {"bytes=0-", {0, 999, true}},         {"bytes=0-0", {0, 0, true}},
      {"bytes=990-5000", {990, 999, true}},  // clamped end
      {"bytes=-100", {900, 999, true}},     {"bytes=-5000", {0, 999, true}},
      {"bytes=-1000", {0, 999, true}},      {"bytes=+5-9", {5, 9, true}},
      {"bytes=999-999", {999, 999, true}},  {"bytes=0-18446744073709551615", {0, 999, true}},
  };
  for (const auto& [value, range] : cases) {
    const auto parsed = parse_range_value(value, kSize);
    ASSERT_TRUE(parsed.has_value()) << value;
    EXPECT_EQ(*parsed, range) << value;
  }
}

TEST(ParseRange, RefusedSpans) {
  struct Case {
    std::string value;
    RangeRefusal refusal;
  };
  const Case cases[] = {
      {"", RangeRefusal::not_bytes},
      {"Bytes=0-9", RangeRefusal::not_bytes},
      {"items=0-9", RangeRefusal::not_bytes},
      {"bytes", RangeRefusal::not_bytes},
      {"bytes =0-9", RangeRefusal::not_bytes},
      {"bytes=0-9,20-29", RangeRefusal::multiple_spans},
      {"bytes=0-9,", RangeRefusal::multiple_spans},
      {"bytes=x,", RangeRefusal::multiple_spans},  // the comma is seen before the numbers
      {"bytes=+-9", RangeRefusal::malformed},
      {"bytes=0--1", RangeRefusal::malformed},
      {"bytes=-", RangeRefusal::malformed},
      {"bytes=5", RangeRefusal::malformed},
      {"bytes= 0-9", RangeRefusal::malformed},
      {"bytes=0-9 ", RangeRefusal::malformed},
      {"bytes=0-\t9", RangeRefusal::malformed},
      {"bytes=18446744073709551616-", RangeRefusal::malformed},
      {"bytes=-+", RangeRefusal::malformed},
      {"bytes=0x1-", RangeRefusal::malformed},
      {"bytes=\x80", RangeRefusal::malformed},  // checked before the unit
      {"b\xC3\xBCtes=0-9", RangeRefusal::malformed},
      {std::string("bytes=0-9\0", 10), RangeRefusal::malformed},
      {"bytes=-0", RangeRefusal::outside_file},
      {"bytes=1000-", RangeRefusal::outside_file},
      {"bytes=1000-2000", RangeRefusal::outside_file},
      {"bytes=500-400", RangeRefusal::outside_file},
  };
  for (const auto& [value, refusal] : cases) {
    const auto parsed = parse_range_value(value, kSize);
    ASSERT_FALSE(parsed.has_value()) << value;
    EXPECT_EQ(parsed.error(), refusal) << value;
  }
}

}  // namespace
}  // namespace mirn::api
