/*
 * Fixes which Content-Type values count as JSON: application/json or an application subtype ending
 * in +json, in either letter case, with optional parameters and with blanks or tabs around the
 * value.
 */
#include "service/api/common/body_rejection.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

TEST(JsonContentType, AcceptsJsonAndJsonSuffixTypesWithParameters) {
  const std::string accepted[] = {
      "application/json",
      "APPLICATION/Json",
      "application/json; charset=utf-8",
      "application/json;charset=\"utf-8\"",
      "application/json ; a=b;c=d",
      "application/json;",
      "application/problem+json",
      "application/vnd.mirn+JSON; v=1",
      " application/json\t",
  };
  for (const auto& value : accepted) EXPECT_TRUE(is_json_content_type(value)) << value;
}

TEST(JsonContentType, RefusesOtherTypesAndMalformedValues) {
  // A suffix needs a name before it, and a parameter needs a value with its quotes closed,
  // although a lone trailing semicolon is accepted above.
  const std::string refused[] = {
      "",
      "text/plain",
      "text/json",
      "application/jsonx",
      "application/+json",
      "application/xml",
      "json",
      "application/",
      "application / json",
      "application/json; charset",
      "application/json; charset=\"utf-8",
      "application/json, text/plain",
      "application/json\xC3\xA4",
      "application/json\x01",
  };
  for (const auto& value : refused) EXPECT_FALSE(is_json_content_type(value)) << value;
  // A request without the header is treated like one with an empty value.
  EXPECT_FALSE(is_json_content_type(std::nullopt));
}

}  // namespace
}  // namespace mirn::api
