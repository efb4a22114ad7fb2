/*
 * Calls the parsers behind the upload routes directly, without a running service: the offset
 * header, the client token and the upload id taken from the path. Each test pairs accepted
 * spellings with near misses that must be refused.
 */
#include "service/api/upload/upload_offset.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/api/upload/client_token.h"
#include "service/api/upload/upload_routes.h"

namespace mirn::api {
namespace {

// An empty `header` stands for a request without the header, an empty `expected` for a refusal.
struct OffsetCase {
  std::optional<std::string> header;
  std::optional<std::uint64_t> expected;
};

TEST(UploadOffset, AcceptsOnlyPlainDecimalWithinSixtyFourBits) {
  // 18446744073709551615 is 2^64 - 1, the last value that fits; one more must be refused, not wrap
  // round to 0.
  const OffsetCase cases[] = {
      {"0", 0},
      {"+0", 0},
      {"000", 0},
      {"8388608", 8'388'608},
      {"+0008388608", 8'388'608},
      {"18446744073709551615", 18'446'744'073'709'551'615ULL},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-0", std::nullopt},
      {"0x0", std::nullopt},
      {"12ab", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"++1", std::nullopt},
      {"1\t", std::nullopt},
      {std::string("1\xC2\xB9"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stays empty for an absent header, which keeps that case apart from a header sent as "".
    std::optional<std::string_view> value;
    if (c.header) value = *c.header;
    EXPECT_EQ(upload_offset_of(value), c.expected) << c.header.value_or("<absent>");
  }
}

TEST(ClientToken, KeepsThirtyTwoHexDigitsAsSentAndDrawsAFreshOneForEmpty) {
  EXPECT_EQ(resolve_client_token("0123456789abcdefABCDEF0123456789").value(), "0123456789abcdefABCDEF0123456789");

  auto fresh = resolve_client_token("");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 36u);
  // A repeated token makes a create resume the earlier upload, so two draws must differ.
  EXPECT_NE(*fresh, resolve_client_token("").value());

  // One digit short, one too many, a non-hex letter, and the hyphenated form of 36 characters,
  // refused although a drawn token has that length.
  for (std::string_view bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                               "0123456789abcdef0123456789abcdeg", "01234567-89ab-4cde-8f01-23456789abcd"}) {
    auto refused = resolve_client_token(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), ApiError(errors::upload_token_invalid));
  }
}

TEST(UploadId, PercentEscapesResolveToUtf8OrRefuse) {
  EXPECT_EQ(decode_upload_id("0f3c-ab"), "0f3c-ab");
  EXPECT_EQ(decode_upload_id("%61b%2D"), "ab-");
  EXPECT_EQ(decode_upload_id("%C3%A4"), "\xC3\xA4");
  // "%C3" unescapes well but is only the first half of a two-byte letter, and FF occurs nowhere in
  // UTF-8.
  for (std::string_view bad : {"%", "%4", "%zz", "a%FF", "%C3"}) EXPECT_EQ(decode_upload_id(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace mirn::api
