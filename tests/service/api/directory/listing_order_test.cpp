#include "service/api/directory/listing_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"

namespace mirn::api {
namespace {

shares::DirectoryEntry entry(std::string name, shares::EntryKind kind = shares::EntryKind::file) {
  shares::DirectoryEntry e;
  e.name = std::move(name);
  e.kind = kind;
  return e;
}

struct OrderedPair {
  std::string left;
  std::string right;
};

class ListingNameOrder : public testing::TestWithParam<OrderedPair> {};

TEST_P(ListingNameOrder, LeftSortsFirst) {
  const auto& [left, right] = GetParam();
  EXPECT_TRUE(compare_listing_entries(entry(left), entry(right)) < 0) << left << " < " << right;
  EXPECT_TRUE(compare_listing_entries(entry(right), entry(left)) > 0) << right << " > " << left;
}

INSTANTIATE_TEST_SUITE_P(Names, ListingNameOrder,
                         testing::Values(OrderedPair{"file2", "file10"}, OrderedPair{"file2", "file02"},
                                         OrderedPair{"0", "00"}, OrderedPair{"9", "10"}, OrderedPair{"a1b", "a01"},
                                         OrderedPair{"x", "x1"}, OrderedPair{"file.txt", "file1.txt"},
                                         OrderedPair{"apple", "Banana"}, OrderedPair{"Report", "report"},
                                         OrderedPair{"zebra", "\xC3\xA4pfel"}, OrderedPair{"7", "007"},
                                         OrderedPair{"a7c", "a007b"}, OrderedPair{"1", "a"}, OrderedPair{"", "a"},
                                         OrderedPair{"", "0"},
                                         // runs longer than any integer type compare by value
                                         OrderedPair{"v99999999999999999999999", "v100000000000000000000000"},
                                         OrderedPair{"v18446744073709551616", "v18446744073709551617"},
                                         OrderedPair{"v00000000000000000000000000001", "v2"},
                                         // other Unicode digits are ordinary characters
                                         OrderedPair{"9", "\xD9\xA1"},
                                         // U+0130 lowers to "i" U+0307, which sorts after plain "i"
                                         OrderedPair{"ia", "\xC4\xB0"}));

TEST(ListingOrder, NamesEqualIgnoringCaseAreEqualByName) {
  EXPECT_TRUE(compare_listing_names("Report", "report") == 0);
  EXPECT_TRUE(compare_listing_names("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82") == 0);
  EXPECT_TRUE(compare_listing_names("", "") == 0);
}

TEST(ListingOrder, FoldersFirstThenNaturalOrder) {
  std::vector<shares::DirectoryEntry> page{
      entry("file10"),
      entry("file2"),
      entry("File2"),
      entry("zeta", shares::EntryKind::directory),
      entry("Ordner", shares::EntryKind::directory),
  };
  sort_listing_page(page);
  std::vector<std::string> names;
  for (const auto& entry : page) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ordner", "zeta", "File2", "file2", "file10"}));
}

// The lower-casing behind the order and the search: the full default
// mapping, with the final sigma decided by its cased and case-ignorable
// neighbours.
TEST(ListingOrder, LowerCasingPinned) {
  struct Case {
    std::string input;
    std::string lowered;
  };
  const std::vector<Case> cases{
      {"ABC xyz", "abc xyz"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                   // U+0130: two code points
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // word end: final sigma
      {"\xCE\xA3", "\xCF\x83"},                                                  // no cased letter before
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // word start
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},                // a blank ends the word
      {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},                // "." is case-ignorable
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},                                // skipped before, too
      {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},                  // a combining mark is skipped
      {"1\xCE\xA3", "1\xCF\x83"},                                                // a digit is not cased
      {"\xC3\x84PFEL", "\xC3\xA4pfel"},
      {"\xE2\x85\xA0", "\xE2\x85\xB0"},  // Roman numeral one
  };
  for (const auto& [input, lowered] : cases) EXPECT_EQ(text::to_lower_full(input), lowered) << input;
}

}  // namespace
}  // namespace mirn::api
