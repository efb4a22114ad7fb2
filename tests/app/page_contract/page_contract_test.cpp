#include "app/page_contract/page_contract.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace mirn::app::testing {
namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A command, error code or event that the program gains or loses shows here
// first; once the page's copy is rewritten, the page's contract test names
// what the page lacks.
TEST(PageContractTest, ThePagesCopyNamesWhatTheTablesName) {
  const std::string copy = read_file(MIRN_DESKTOP_PAGE_CONTRACT);
  ASSERT_FALSE(copy.empty()) << "cannot read " << MIRN_DESKTOP_PAGE_CONTRACT;
  EXPECT_EQ(copy, page_contract_json())
      << "rewrite the page's copy: cmake --build --preset ci --target mirn_desktop_page_contract";
}

// Two commands of one name, or two codes of one wire text, would reach the
// page as one.
TEST(PageContractTest, NoNameIsListedTwice) {
  const PageContract contract = page_contract();
  for (const auto* names : {&contract.commands, &contract.error_codes, &contract.events}) {
    ASSERT_FALSE(names->empty());
    for (std::size_t i = 1; i < names->size(); ++i) EXPECT_NE((*names)[i - 1], (*names)[i]);
  }
}

}  // namespace
}  // namespace mirn::app::testing
