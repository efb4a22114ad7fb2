/*
 * Feeds request bodies to the two JSON readers and checks either the record they return or the
 * kind of refusal. A record can come as an object with named keys or as an array with the fields
 * in order. A refusal is syntax when the text is broken JSON or goes on after the record is
 * complete, and data when the JSON read so far does not fit the record. Reading stops at the first
 * problem, so a body with two faults is named after the one that comes first.
 */
#include <string>

#include <gtest/gtest.h>

#include "service/api/common/request_readers.h"

namespace mirn::api {
namespace {

using R = BodyRejection;

struct AuthCase {
  std::string body;
  std::expected<AuthRequest, BodyRejection> expected;
};

// A missing deviceName and an explicit null both arrive as std::nullopt, so the two spellings
// share this expected value.
AuthRequest code_only(std::string code) { return AuthRequest{std::move(code), std::nullopt}; }

// A depth of 2 gives [[]]. Placed inside the outer object, 127 arrays make 128 levels, which are
// still read, and 128 arrays make 129, which are refused as syntax even though the unknown key's
// value is skipped.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(AuthRequestReader, ReadsObjectAndPositionalForms) {
  const AuthCase cases[] = {
      {R"({"code":"12345678"})", code_only("12345678")},
      {R"({"code":"12345678","deviceName":null})", code_only("12345678")},
      {R"(["12345678",null])", code_only("12345678")},
      {R"({"deviceName":"Pixel","code":""})", AuthRequest{"", "Pixel"}},
      {R"(["1","Pixel"])", AuthRequest{"1", "Pixel"}},
      // Keys are compared after escapes are resolved.
      {R"({"\u0063ode":"1"})", code_only("1")},
      // Unknown keys may repeat and nest; their values are skipped.
      {R"({"x":{"a":[1,{"b":[]}],"c":null},"code":"1","x":[true,"y"]})", code_only("1")},
      {"\t\r\n {\"code\":\"1\"} \n", code_only("1")},
      {R"({"code":"1","x":)" + nested_arrays(127) + "}", code_only("1")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_auth_request(c.body), c.expected) << c.body;
}

TEST(AuthRequestReader, RefusesRecordsThatDoNotFitAsData) {
  // A known key may appear once, even when both values agree. Keys are case-sensitive, so Code is
  // skipped as unknown and the record then lacks its code.
  const std::string bodies[] = {
      R"({"code":12345678})",
      R"({"Code":"1"})",
      R"({"code":"1","code":"2"})",
      R"({"code":"1","code":"1"})",
      R"({"code":null})",
      R"({"code":["1"]})",
      R"({"code":{}})",
      R"({"deviceName":"x"})",
      R"({"code":"1","deviceName":5})",
      R"(["a"])",
      R"([])",
      R"([null,null])",
      R"("12345678")",
      R"(null)",
      R"(42)",
      R"({})",
      // The wrong second element is met before the element too many.
      R"(["a",5,"c"])",
      // The record is judged where it ends, before what follows it.
      R"({"deviceName":"x"}garbage)",
  };
  for (const auto& body : bodies) EXPECT_EQ(read_auth_request(body), std::unexpected(R::data)) << body;
}

TEST(AuthRequestReader, RefusesBadJsonAsSyntax) {
  // A third array element is a syntax failure because the record is full after two and the closing
  // bracket has to follow. Skipped values are still parsed strictly, so 01 or NaN under the
  // unknown key n refuses the body. The same goes for a raw tab, a cut UTF-8 sequence or a lone
  // surrogate escape inside a string, and for a byte order mark in front.
  const std::string bodies[] = {
      "",
      "   ",
      R"({"code":"1")",
      R"({"code":"1"}x)",
      R"({"code":"1"},)",
      R"({"code":"1"}{})",
      R"(["a","b","c"])",
      R"(["a",null,{"deep":[1]}])",
      R"({"code":"1",})",
      R"({'code':'1'})",
      R"({"code":"1"/*note*/})",
      "{\"code\":\"a\tb\"}",
      R"({"code":"1","n":01})",
      R"({"code":"1","n":NaN})",
      R"({"code":"1","n":-Infinity})",
      "\xEF\xBB\xBF{\"code\":\"1\"}",
      "{\"code\":\"\xC3\"}",
      R"({"code":"\ud800"})",
      R"({"code":"1","x":)" + nested_arrays(128) + "}",
  };
  for (const auto& body : bodies) EXPECT_EQ(read_auth_request(body), std::unexpected(R::syntax)) << body;
}

struct UploadCase {
  std::string body;
  std::expected<CreateUploadRequest, BodyRejection> expected;
};

TEST(CreateUploadRequestReader, ReadsFieldsAndDefaults) {
  // The last field, clientToken, may be left out in both forms and is then an empty string. The
  // number -0 is read as 0, although -1 is refused below.
  const UploadCase cases[] = {
      {R"({"name":"a.txt","size":1,"lastModified":2})", CreateUploadRequest{"a.txt", 1, 2, ""}},
      {R"({"clientToken":"t","lastModified":0,"size":0,"name":""})", CreateUploadRequest{"", 0, 0, "t"}},
      {R"({"name":"a","size":18446744073709551615,"lastModified":2})",
       CreateUploadRequest{"a", 18446744073709551615ULL, 2, ""}},
      {R"(["a",1,2])", CreateUploadRequest{"a", 1, 2, ""}},
      {R"(["a",1,2,"t"])", CreateUploadRequest{"a", 1, 2, "t"}},
      {R"({"name":"a","size":-0,"lastModified":2})", CreateUploadRequest{"a", 0, 2, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_create_upload_request(c.body), c.expected) << c.body;
}

TEST(CreateUploadRequestReader, TellsDataFromSyntaxFailures) {
  // A size has to be written as an integer, so 1.0 and 1e0 are refused despite being equal to 1,
  // and 18446744073709551616 is one more than 64 bits can hold. clientToken may be missing but not
  // null, unlike deviceName in the login body. For {}x the missing fields are noticed at the
  // closing brace, before the x; with a complete record the x itself is the first fault.
  const UploadCase cases[] = {
      {R"({"name":"a","size":1,"lastModified":2,"clientToken":null})", std::unexpected(R::data)},
      {R"({"name":"a","size":-1,"lastModified":2})", std::unexpected(R::data)},
      {R"({"name":"a","size":1.0,"lastModified":2})", std::unexpected(R::data)},
      {R"({"name":"a","size":1e0,"lastModified":2})", std::unexpected(R::data)},
      {R"({"name":"a","size":18446744073709551616,"lastModified":2})", std::unexpected(R::data)},
      {R"({"name":"a","size":"1","lastModified":2})", std::unexpected(R::data)},
      {R"({"name":"a","size":1,"lastModified":null})", std::unexpected(R::data)},
      {R"({"name":"a","size":true,"lastModified":2})", std::unexpected(R::data)},
      {R"(["a",1])", std::unexpected(R::data)},
      {"{} \n", std::unexpected(R::data)},
      {"{}x", std::unexpected(R::data)},
      {R"({"name":"a","size":1,"lastModified":2}x)", std::unexpected(R::syntax)},
      {R"(["a",1,2,"t",5])", std::unexpected(R::syntax)},
      {"", std::unexpected(R::syntax)},
  };
  for (const auto& c : cases) EXPECT_EQ(read_create_upload_request(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace mirn::api
