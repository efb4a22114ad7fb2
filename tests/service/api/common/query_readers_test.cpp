/*
 * Checks how the query of a listing or download request becomes a typed record. The part of the
 * target after the question mark is split and form-decoded, known names fill the fields, and
 * unknown names are ignored even when they repeat. A known name given twice or a page that is no
 * plain number refuses the whole query, and one constant serves as the expected refusal.
 */
#include <string>

#include <gtest/gtest.h>

#include "service/api/common/form_urlencoded.h"
#include "service/api/common/request_readers.h"

namespace mirn::api {
namespace {

const std::unexpected<QueryRejected> kRejected{QueryRejected{}};

struct ListingCase {
  std::string query;
  std::expected<ListingQuery, QueryRejected> expected;
};

ListingQuery with_page(std::uint64_t page) { return ListingQuery{.path = "", .page = page}; }

TEST(ListingQueryReader, ReadsFieldsAndDefaults) {
  // Names are case-sensitive, so Page=zz is an unknown field and its value is not read as a
  // number. The page itself may carry an encoded plus sign or leading zeros: %2B3 and 003 both
  // give 3.
  const ListingCase cases[] = {
      {"", ListingQuery{}},
      {"page=%2B3", with_page(3)},
      {"page=003", with_page(3)},
      {"page=18446744073709551615", with_page(18446744073709551615ULL)},
      {"cursor", ListingQuery{.cursor = ""}},
      {"cursor=&q=", ListingQuery{.cursor = "", .q = ""}},
      {"q=a+b%20c", ListingQuery{.q = "a b c"}},
      {"PATH=x&Page=zz", ListingQuery{}},
      {"&&path=x&&", ListingQuery{.path = "x"}},
      {"path=%2Fa+b", ListingQuery{.path = "/a b"}},
      {"other=1&other=2&path=p", ListingQuery{.path = "p"}},
      {"path=Fotos&cursor=abc&page=2&q=%C3%A4", ListingQuery{"Fotos", "abc", 2, "\xC3\xA4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_listing_query(c.query), c.expected) << c.query;
}

TEST(ListingQueryReader, RefusesBadPagesAndRepeatedFields) {
  // 18446744073709551616 is one above the 64-bit maximum and is refused instead of wrapping to 0.
  // A repeated field is refused even when both values are the same.
  const std::string queries[] = {
      // "+" decodes to a blank before the number is read.
      "page=+3",  "page=",         "page",          "page=-1",
      "page=%2B", "page=3a",       "page=%203",     "page=18446744073709551616",
      "page=0x1", "path=a&path=b", "path=a&path=a", "cursor&cursor",
  };
  for (const auto& query : queries) EXPECT_EQ(read_listing_query(query), kRejected) << query;
}

TEST(DownloadQueryReader, NeedsExactlyOnePath) {
  struct Case {
    std::string query;
    std::expected<DownloadQuery, QueryRejected> expected;
  };
  // A bare path without an equals sign counts as present with an empty value, which is a valid
  // record; a query that lacks the name is refused.
  const Case cases[] = {
      {"path=", DownloadQuery{""}},
      {"path", DownloadQuery{""}},
      {"x=1&x=2&path=a%2Fb", DownloadQuery{"a/b"}},
      {"", kRejected},
      {"x=1&x=2", kRejected},
      {"Path=a", kRejected},
      {"path=a&path=b", kRejected},
  };
  for (const auto& c : cases) EXPECT_EQ(read_download_query(c.query), c.expected) << c.query;
}

TEST(QueryOfTarget, TakesEverythingAfterTheFirstQuestionMark) {
  EXPECT_EQ(query_of_target("/api/v1/downloads?path=a"), "path=a");
  // A target without a question mark and one that ends in it cannot be told apart afterwards. Both
  // give an empty query, which the download reader refuses for want of a path.
  EXPECT_EQ(query_of_target("/api/v1/downloads"), "");
  EXPECT_EQ(query_of_target("/api/v1/downloads?"), "");
  EXPECT_EQ(query_of_target("/x?a=?b"), "a=?b");
}

}  // namespace
}  // namespace mirn::api
