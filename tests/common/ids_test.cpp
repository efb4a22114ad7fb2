#include "common/ids.h"

#include <array>
#include <regex>

#include <gtest/gtest.h>

namespace mirn {
namespace {

TEST(Ids, HexIsTwoLowerCaseDigitsPerByte) {
  std::array bytes{std::byte{0x0A}, std::byte{0xFF}, std::byte{0x00}};
  EXPECT_EQ(bytes_to_hex(bytes), "0aff00");
}

TEST(Ids, Base64UrlMatchesKnownVectorsWithoutPadding) {
  struct Case {
    std::string_view input, encoded;
  };
  for (auto [input, encoded] :
       {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"}, Case{"\xfb\xff", "-_8"}}) {
    EXPECT_EQ(base64url_encode(std::as_bytes(std::span(input.data(), input.size()))), encoded);
  }
}

TEST(Ids, TokensHaveTheLengthsTheirCallersRelyOn) {
  for (int i = 0; i < 200; ++i) {
    auto session = random_token(32);
    auto csrf = random_token(24);
    EXPECT_EQ(session.size(), 43u);
    EXPECT_EQ(csrf.size(), 32u);
    EXPECT_EQ(session.find_first_of("+/="), std::string::npos);
  }
}

TEST(Ids, UuidIsLowerCaseVersion4) {
  std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::regex_match(new_uuid_v4(), pattern));
}

}  // namespace
}  // namespace mirn
