/*
 * Checks asset names against their expected content types, for known extensions and for names that
 * fall back to application/octet-stream.
 */
#include "assets/page_content_type.h"

#include <gtest/gtest.h>

namespace mirn::assets {
namespace {

struct TypeCase {
  std::string_view name;
  std::string_view type;
};

TEST(PageContentType, FollowsTheExtensionOfTheLastComponentInAnyCase) {
  // Slash and backslash both separate components, and only the text after the last dot counts, so
  // archive.tar.json is JSON.
  constexpr TypeCase cases[] = {
      {"index.html", "text/html"},      {"assets/index-3f2a.js", "text/javascript"},
      {"assets/INDEX.CSS", "text/css"}, {"assets\\icon.Png", "image/png"},
      {"a.b/c.svg", "image/svg+xml"},   {"archive.tar.json", "application/json"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(page_content_type(name), type) << name;
}

TEST(PageContentType, AnythingWithoutAKnownExtensionIsOctetStream) {
  // A dot that opens the last component, ends the name or sits in a directory name yields no
  // extension.
  constexpr std::string_view cases[] = {
      "", "README", ".html", "assets/.js", "assets.css/file", "assets.css\\file", "index.html.", "page.xhtml",
  };
  for (const std::string_view name : cases) EXPECT_EQ(page_content_type(name), "application/octet-stream") << name;
}

}  // namespace
}  // namespace mirn::assets
