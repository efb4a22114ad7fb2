#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace mirn {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsUtcWithTheFewestExactFractionDigits) {
  const sys_days day = 2024y / February / 29d;
  const auto base = day + 13h + 5min + 9s;
  struct Case {
    nanoseconds extra;
    std::string_view text;
  };
  for (auto [extra, text] :
       {Case{0ns, "2024-02-29T13:05:09+00:00"}, Case{120ms, "2024-02-29T13:05:09.120+00:00"},
        Case{1us, "2024-02-29T13:05:09.000001+00:00"}, Case{999999us, "2024-02-29T13:05:09.999999+00:00"},
        Case{1ns, "2024-02-29T13:05:09.000000001+00:00"}, Case{100ns, "2024-02-29T13:05:09.000000100+00:00"}}) {
    EXPECT_EQ(format_rfc3339(
                  system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + extra))),
              text);
  }
  EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339(system_clock::time_point{} - 1ms), "1969-12-31T23:59:59.999+00:00");
}

TEST(Rfc3339, FormattedTextIsValid) { EXPECT_TRUE(is_valid_rfc3339(format_rfc3339(system_clock::now()))); }

TEST(Rfc3339, ValidationFollowsTheGrammarAndTheCalendar) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (auto [text, valid] : {
           Case{"2024-01-02T03:04:05Z", true},
           Case{"2024-01-02t03:04:05z", true},
           Case{"2024-01-02T03:04:05.5+01:30", true},
           Case{"2024-01-02T03:04:05-23:59", true},
           Case{"2024-02-29T00:00:00Z", true},
           Case{"2023-02-29T00:00:00Z", false},
           Case{"1900-02-29T00:00:00Z", false},
           Case{"2000-02-29T00:00:00Z", true},
           Case{"2024-04-31T00:00:00Z", false},
           Case{"2024-13-01T00:00:00Z", false},
           Case{"2024-00-01T00:00:00Z", false},
           Case{"2024-01-00T00:00:00Z", false},
           Case{"2024-12-31T23:59:60Z", true},
           Case{"2024-01-01T24:00:00Z", false},
           Case{"2024-01-01T00:60:00Z", false},
           Case{"2024-01-01T00:00:00", false},
           Case{"2024-01-01T00:00:00.Z", false},
           Case{"2024-01-01 00:00:00Z", false},
           Case{"2024-01-01T00:00:00+0100", false},
           Case{"2024-01-01T00:00:00+24:00", false},
           Case{"2024-01-01", false},
           Case{"", false},
           Case{"2024-1-01T00:00:00Z", false},
           Case{"2024-01-01T00:00:00Z ", false},
           Case{"+024-01-01T00:00:00Z", false},
       }) {
    EXPECT_EQ(is_valid_rfc3339(text), valid) << text;
  }
}

}  // namespace
}  // namespace mirn
