/*
 * Checks the label made from a browser's user agent and the clean-up of device names that clients
 * send. Both tests are tables: the first fixes which browser and system win when a user agent
 * mentions several, the second which names are trimmed, dropped or refused.
 */
#include "domain/shares/client_label.h"

#include <gtest/gtest.h>

namespace mirn::shares {
namespace {

// Many user agents name more than one browser or system, so the order of the checks decides. Edge,
// Opera and Samsung Internet also contain "Chrome", Android contains "Linux", and an iPhone says
// "like Mac OS X"; the more specific one has to win.
TEST(ClientLabel, PicksBrowserAndSystemInTableOrder) {
  struct Case {
    std::string_view user_agent;
    std::string_view label;
  };
  // "Safari" alone is not enough for that label, as the SomeAgent row shows. An unknown browser
  // still gets its system, and without a known system the "auf" part is left out.
  const Case cases[] = {
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile "
       "Safari/537.36",
       "Chrome auf Android"},
      {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/24.0 "
       "Chrome/117.0 Mobile Safari/537.36",
       "Samsung Internet auf Android"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.4 Mobile/15E148 Safari/604.1",
       "Safari auf iPhone"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
       "Safari/605.1.15",
       "Safari auf macOS"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "FxiOS/125.0 Mobile/15E148 Version/17.4 Safari/605.1.15",
       "Firefox auf iPhone"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
       "Safari/537.36 Edg/124.0",
       "Microsoft Edge auf Windows"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36 "
       "OPR/109.0",
       "Opera auf Linux"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0",
       "Chrome auf ChromeOS"},
      {"Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) CriOS/124.0 Mobile Safari/604.1", "Chrome auf iPad"},
      {"SomeAgent Safari/604.1 (Linux)", "Unbekannter Browser auf Linux"},
      {"curl/8.5.0", "Unbekannter Browser"},
      {"", "Unbekannter Browser"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_label(c.user_agent), c.label) << c.user_agent;
}

TEST(DeviceName, TrimsAndRefusesLongOrFormattingNames) {
  std::string emoji;
  // 64 of these are 256 bytes, so passing shows that the limit of 64 counts characters; one more
  // "x" is refused.
  for (int i = 0; i < 64; ++i) emoji += "\xF0\x9F\x93\xB1";  // U+1F4F1
  struct Case {
    std::optional<std::string> value;
    // Empty with invalid false means that no name was given, as for blanks only; this is not an
    // error.
    std::optional<std::string> name;
    bool invalid;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"  \t\xE2\x80\x83 ", std::nullopt, false},  // blanks and an em space only
      {"  Annas Handy \n", "Annas Handy", false},
      {std::string(64, 'x'), std::string(64, 'x'), false},
      {emoji, emoji, false},
      {std::string(65, 'x'), std::nullopt, true},
      {emoji + "x", std::nullopt, true},
      {"Anna\xE2\x80\xAEyddah", std::nullopt, true},  // right-to-left override
      {"Anna\x7F", std::nullopt, true},
      {"Anna\xE2\x81\xA6x", std::nullopt, true},          // U+2066 isolate
      {"Anna\xE2\x80\x8Bx", "Anna\xE2\x80\x8Bx", false},  // zero-width space is allowed
  };
  for (const auto& c : cases) {
    auto result = normalize_device_name(c.value);
    // Failure is checked apart from the value, since a missing name and a refused one both have no
    // name to compare.
    EXPECT_EQ(!result.has_value(), c.invalid) << c.value.value_or("<none>");
    // Only a successful result may be dereferenced.
    if (result) {
      EXPECT_EQ(*result, c.name) << c.value.value_or("<none>");
    }
  }
}

}  // namespace
}  // namespace mirn::shares
