#include "service/api/directory/share_folder_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/api/directory/cursor_page_reader.h"
#include "service/state/sessions/directory_cursor.h"
#include "support/numbered_text.h"

namespace mirn::api {
namespace {

using mirn::testing::numbered;
namespace fs = std::filesystem;

class ShareFolderReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/mirn-share-listing-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    share_ = folder_template;
    auto anchor = shares::anchor_share_folder(share_.string());
    ASSERT_TRUE(anchor.has_value()) << anchor.error();
    anchor_ = std::move(*anchor);
  }
  void TearDown() override { fs::remove_all(share_); }

  void write(const fs::path& relative, std::string_view contents) {
    std::ofstream(share_ / relative, std::ios::binary) << contents;
  }

  [[nodiscard]] std::expected<service::CursorPage, ApiError> first_page(std::string_view folder,
                                                                        std::string search = {}) {
    auto reader = open_shared_folder(anchor_, folder);
    if (!reader) return std::unexpected(reader.error());
    service::DirectoryCursor cursor("session", {}, std::string(folder), std::move(search),
                                    std::make_unique<FolderPageSource>(std::move(*reader)), now_);
    return read_cursor_page(cursor, 0, now_);
  }

  fs::path share_;
  shares::ShareAnchor anchor_;
  MonotonicTime now_ = MonotonicTime{} + std::chrono::hours(1);
};

TEST_F(ShareFolderReaderTest, ListsFoldersAndFilesButNeverHiddenEntriesOrLinks) {
  write("a.txt", "hello");
  fs::create_directory(share_ / "Fotos");
  fs::create_directory(share_ / ".git");
  fs::create_directory(share_ / ".mirn");
  write(".x", "x");
  fs::create_symlink("/etc", share_ / "etc-link");
  fs::create_symlink(share_ / "a.txt", share_ / "inner-link");

  const auto page = first_page("");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].name, "Fotos");
  EXPECT_EQ(page->entries[0].path, "Fotos");
  EXPECT_EQ(page->entries[0].kind, shares::EntryKind::directory);
  EXPECT_EQ(page->entries[0].size, 0u);
  EXPECT_EQ(page->entries[1].name, "a.txt");
  EXPECT_EQ(page->entries[1].kind, shares::EntryKind::file);
  EXPECT_EQ(page->entries[1].size, 5u);
  ASSERT_TRUE(page->entries[1].modified_at.has_value());
  EXPECT_TRUE(page->entries[1].modified_at->ends_with("+00:00"));
  EXPECT_TRUE(page->finished);

  const auto searched = first_page("", "git");
  ASSERT_TRUE(searched.has_value());
  EXPECT_TRUE(searched->entries.empty());
}

TEST_F(ShareFolderReaderTest, EntriesOfASubfolderCarryTheirSharePath) {
  fs::create_directories(share_ / "Fotos" / "2024");
  write("Fotos/2024/b.jpg", "jpeg");
  for (const std::string folder : {"Fotos/2024", "./Fotos/2024/", "Fotos\\2024"}) {
    const auto page = first_page(folder);
    ASSERT_TRUE(page.has_value()) << folder;
    ASSERT_EQ(page->entries.size(), 1u) << folder;
    EXPECT_EQ(page->entries[0].path, "Fotos/2024/b.jpg") << folder;
  }
}

TEST_F(ShareFolderReaderTest, FoldersThePolicyRefusesAreUnavailable) {
  write("a.txt", "hello");
  fs::create_directory(share_ / ".git");
  fs::create_symlink("/etc", share_ / "etc-link");
  fs::create_directory(share_ / "real");
  fs::create_symlink(share_ / "real", share_ / "inner-link");
  for (const std::string folder : {"..", "a.txt", ".git", "etc-link", "inner-link", "missing", "/etc", "real/.."}) {
    const auto page = first_page(folder);
    ASSERT_FALSE(page.has_value()) << folder;
    EXPECT_EQ(page.error(), ApiError(errors::folder_unavailable)) << folder;
  }
}

TEST_F(ShareFolderReaderTest, FiveHundredFilesInThreePagesWithoutRepeats) {
  for (int i = 0; i < 500; ++i) write(numbered("f", i), "");
  auto reader = open_shared_folder(anchor_, "");
  ASSERT_TRUE(reader.has_value());
  service::DirectoryCursor cursor("session", {}, "", "", std::make_unique<FolderPageSource>(std::move(*reader)), now_);
  std::set<std::string> seen;
  const std::size_t expected_sizes[] = {200, 200, 100};
  for (std::uint64_t page = 0; page < 3; ++page) {
    const auto read = cursor.read_page(page, now_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->entries.size(), expected_sizes[page]);
    EXPECT_EQ(read->finished, page == 2);
    for (const auto& entry : read->entries) seen.insert(entry.name);
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_EQ(cursor.read_page(1, now_).error(), service::CursorPageError::page_mismatch);
}

TEST_F(ShareFolderReaderTest, EntryReplacedByALinkAfterEnumerationIsSkipped) {
  write("a.txt", "hello");
  write("b.txt", "world");
  auto reader = open_shared_folder(anchor_, "");
  ASSERT_TRUE(reader.has_value());
  fs::remove(share_ / "b.txt");
  fs::create_symlink("/etc/passwd", share_ / "b.txt");
  service::DirectoryCursor cursor("session", {}, "", "", std::make_unique<FolderPageSource>(std::move(*reader)), now_);
  const auto page = cursor.read_page(0, now_);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].name, "a.txt");
}

}  // namespace
}  // namespace mirn::api
