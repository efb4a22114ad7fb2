#include "platform/fs/listing.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using testing::TempFolder;

TEST(FsListing, ListsNamesAndDescribesLinksWithoutFollowingThem) {
  TempFolder folder;
  folder.write_file("big.bin", std::string(5000, 'x'));
  folder.make_folder("inbox/sub");
  folder.write_file("inbox/ten.txt", "0123456789");
  folder.make_link("inbox/to-big", folder.at("big.bin"));

  auto listing = DirectoryListing::open(folder.at("inbox"));
  ASSERT_TRUE(listing);
  std::map<std::string, EntryInfo> seen;
  for (;;) {
    auto name = listing->next_name();
    ASSERT_TRUE(name);
    if (!*name) break;
    auto info = listing->entry_info(**name);
    ASSERT_TRUE(info) << **name;
    seen.emplace(**name, *info);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen.at("sub").is_directory());
  EXPECT_EQ(seen.at("ten.txt").size, 10u);
  EXPECT_TRUE(seen.at("to-big").is_symbolic_link());
  EXPECT_NE(seen.at("to-big").size, 5000u);
}

TEST(FsListing, RefusesALinkAsTheFolderItself) {
  TempFolder folder;
  folder.make_folder("real");
  folder.make_link("link", folder.at("real"));
  EXPECT_FALSE(DirectoryListing::open(folder.at("link")));
  EXPECT_FALSE(DirectoryListing::open(folder.at("missing")));
}

}  // namespace
}  // namespace mirn::platform
