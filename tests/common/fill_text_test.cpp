#include "common/fill_text.h"

#include <gtest/gtest.h>

namespace mirn::text {
namespace {

TEST(FillText, EachNamedPlaceholderTakesItsValueOnce) {
  struct Case {
    std::string_view sentence;
    std::string_view expected;
  } cases[] = {
      {"Port {port} ist frei.", "Port 8080 ist frei."},
      {"{manager} und {manager}: {port}", "ufw und ufw: 8080"},
      {"{port}{port}", "80808080"},
      {"ohne Platzhalter", "ohne Platzhalter"},
      {"", ""},
      // What names no value, or is not closed, stays as written.
      {"{unknown} {port}", "{unknown} 8080"},
      {"offen {port", "offen {port"},
      {"{}", "{}"},
      // A value is never read as a placeholder itself.
      {"{chain}: {port}", "{port}: 8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_text(c.sentence, {{"port", "8080"}, {"manager", "ufw"}, {"chain", "{port}"}}), c.expected)
        << c.sentence;
  }
}

}  // namespace
}  // namespace mirn::text
