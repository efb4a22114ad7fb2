/*
 * Checks the parser that turns a query string into a list of name and value pairs. It splits at
 * the separators first and decodes afterwards, then repairs text that is not valid UTF-8, so no
 * input here is refused.
 */
#include "service/api/common/form_urlencoded.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string value_of(std::string_view input) {
  auto pairs = parse_form_urlencoded(input);
  // EXPECT_EQ does not stop the test, so the next line still has to cope with an empty list.
  EXPECT_EQ(pairs.size(), 1u) << input;
  return pairs.empty() ? std::string{} : pairs.front().value;
}

TEST(FormUrlencoded, SplitsPiecesAtAmpersandsAndTheFirstEquals) {
  // The input has seven pieces between ampersands. Three are empty and vanish, while a piece with
  // an empty name or an empty value is kept.
  std::vector<FormPair> expected{{"a", "b=c"}, {"flag", ""}, {"", "x"}, {"k", ""}};
  EXPECT_EQ(parse_form_urlencoded("&a=b=c&&flag&=x&k=&"), expected);
}

TEST(FormUrlencoded, DecodesPlusAndPercentEscapes) {
  struct Case {
    std::string_view input;
    std::string value;
  };
  // In %%41 the first percent sign has no two hex digits after it and stays as it is; reading goes
  // on at the second, which gives A.
  const Case cases[] = {
      {"v=a+b", "a b"}, {"v=%2B", "+"},   {"v=%2b%2F", "+/"}, {"v=100%", "100%"},
      {"v=%4", "%4"},   {"v=%zz", "%zz"}, {"v=%%41", "%A"},   {"v=%C3%A4", "\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.input), c.value) << c.input;
  EXPECT_EQ(parse_form_urlencoded("a%3Db=1").front().name, "a=b");
}

TEST(FormUrlencoded, ReplacesEachInvalidUtf8SequenceOnce) {
  struct Case {
    std::string_view input;
    std::string value;
  };
  // A cut-off sequence such as E2 82 is one error as a whole. After ED a valid second byte lies
  // between 80 and 9F, so A0 cannot continue it and each of the three bytes counts separately.
  const Case cases[] = {
      {"v=%FF", kReplacement},
      {"v=%C3", kReplacement},
      {"v=%E2%82", kReplacement},
      {"v=%E2%82x", kReplacement + "x"},
      {"v=%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"v=%F0%9F%98", kReplacement},
      // An encoded surrogate and an overlong form are three and two errors.
      {"v=%ED%A0%80", kReplacement + kReplacement + kReplacement},
      {"v=%C0%AF", kReplacement + kReplacement},
      {"v=%80a", kReplacement + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.input), c.value) << c.input;
}

}  // namespace
}  // namespace mirn::api
