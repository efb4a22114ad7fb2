#include "domain/shares/share_path.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "domain/shares/share_texts.h"
#include "platform/fs/temp_folder.h"

namespace mirn::shares {
namespace {

using testing::TempFolder;

class SharePath : public ::testing::Test {
 protected:
  SharePath() {
    root_ = folder_.make_folder("share");
    folder_.make_folder("share/sub/deeper");
    folder_.write_file("share/notes.txt", "n");
    folder_.write_file("share/sub/file.txt", "f");
    folder_.make_folder("share/sub/.git");
    folder_.write_file("share/sub/.git/config", "c");
    folder_.make_folder("share/.mirn");
    folder_.write_file("outside.txt", "o");
  }

  [[nodiscard]] ShareResult<std::string> resolve(std::string_view relative, PathKind kind = PathKind::either) {
    return resolve_share_path(root_, relative, kind);
  }

  TempFolder folder_;
  std::string root_;
};

TEST_F(SharePath, RefusesBadGrammarBeforeTouchingTheDisk) {
  const std::string_view refused[] = {
      "a/../b",        "..",        "sub/..",       "/etc/passwd",    "\\sub",
      "\\\\srv\\s\\x", "//srv/s/x", "\\\\?\\C:\\x", "\\\\.\\pipe\\x", std::string_view("sub\0/../x", 10),
  };
  // A root that does not exist proves that no disk access decides these.
  for (auto relative : refused) {
    EXPECT_EQ(resolve_share_path(folder_.at("missing-root"), relative, PathKind::either),
              std::unexpected(std::string(texts::kInvalidPath)))
        << relative;
  }
}

TEST_F(SharePath, ResolvesNamesWithEitherSeparator) {
  for (auto relative : {"", ".", "./", "sub/."}) {
    auto resolved = resolve(relative, PathKind::folder);
    ASSERT_TRUE(resolved) << relative << ": " << resolved.error();
  }
  EXPECT_EQ(resolve("", PathKind::folder), root_);
  EXPECT_EQ(resolve("sub/./file.txt"), root_ + "/sub/file.txt");
  EXPECT_EQ(resolve("sub\\file.txt", PathKind::file), root_ + "/sub/file.txt");
  EXPECT_EQ(resolve("sub//deeper/", PathKind::folder), root_ + "/sub/deeper");
}

TEST_F(SharePath, ColonIsAnOrdinaryNameCharacter) {
  folder_.write_file("share/Besprechung 12:30.txt", "b");
  folder_.write_file("share/C:x", "c");
  folder_.make_folder("share/d:");
  folder_.write_file("share/d:/x", "d");
  EXPECT_EQ(resolve("Besprechung 12:30.txt", PathKind::file), root_ + "/Besprechung 12:30.txt");
  EXPECT_EQ(resolve("C:x", PathKind::file), root_ + "/C:x");
  EXPECT_EQ(resolve("d:", PathKind::folder), root_ + "/d:");
  EXPECT_EQ(resolve("d:\\x", PathKind::file), root_ + "/d:/x");
  // What would be a stream elsewhere is just a name that does not exist.
  EXPECT_EQ(resolve("notes.txt:s"), std::unexpected(std::string(texts::kEntryNotFound)));
}

TEST_F(SharePath, RefusesHiddenNamesLinksAndWrongKinds) {
  folder_.make_link("share/back-in", root_ + "/sub");
  folder_.make_link("share/sub/out.txt", folder_.at("outside.txt"));
  ASSERT_EQ(::mkfifo((root_ + "/sub/pipe").c_str(), 0600), 0);
  struct Case {
    std::string_view relative;
    PathKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"sub/.git/config", PathKind::file, texts::kHiddenEntry},
      {".mirn", PathKind::folder, texts::kHiddenEntry},
      {"back-in/file.txt", PathKind::file, texts::kLinkInShare},
      {"back-in", PathKind::folder, texts::kLinkInShare},
      {"sub/out.txt", PathKind::file, texts::kLinkInShare},
      {"missing.txt", PathKind::file, texts::kEntryNotFound},
      {"missing/.hidden", PathKind::file, texts::kEntryNotFound},
      {"sub", PathKind::file, texts::kFileExpected},
      {"notes.txt", PathKind::folder, texts::kFolderExpected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.relative, c.kind), std::unexpected(std::string(c.message))) << c.relative;
  }
  EXPECT_EQ(resolve("sub/pipe", PathKind::file), root_ + "/sub/pipe");  // opening decides about pipes
}

TEST_F(SharePath, ChainIsCheckedBelowTheRootOnly) {
  EXPECT_TRUE(verify_share_chain(root_, root_ + "/sub/file.txt"));
  EXPECT_TRUE(verify_share_chain(root_, root_));
  EXPECT_EQ(verify_share_chain(root_, folder_.at("outside.txt")), std::unexpected(std::string(texts::kOutsideShare)));
  EXPECT_EQ(verify_share_chain(root_, root_ + "2/x"), std::unexpected(std::string(texts::kOutsideShare)));
  EXPECT_EQ(verify_share_chain(root_, root_ + "/sub/.git/config"), std::unexpected(std::string(texts::kHiddenEntry)));

  // A root below a hidden folder is still usable: the root itself is not tested.
  std::string hidden_root = folder_.make_folder(".config/share");
  folder_.write_file(".config/share/a.txt", "a");
  EXPECT_EQ(resolve_share_path(hidden_root, "a.txt", PathKind::file), hidden_root + "/a.txt");
}

}  // namespace
}  // namespace mirn::shares
