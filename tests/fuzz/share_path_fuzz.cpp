// Requested and share paths: an accepted requested path gives names without
// "..", ".", separators or NUL, and a resolved share path is a canonical
// path inside the share whose names below the root are neither hidden nor
// links. The share is a small real folder tree made once per run.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "domain/shares/requested_path.h"
#include "domain/shares/share_path.h"
#include "fuzz/fuzz_check.h"
#include "platform/fs/canonical.h"
#include "platform/fs/path.h"

using mirn::fuzz::check;
namespace fs = std::filesystem;
namespace shares = mirn::shares;

namespace {

// The scratch folder is removed when the run ends (libFuzzer leaves
// through exit, which runs static destructors).
struct ShareFixture {
  ShareFixture() {
    std::string pattern = (fs::temp_directory_path() / "mirn-fuzz-share-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "the scratch folder can be made");
    scratch = pattern;
    const fs::path share = scratch / "share";
    fs::create_directories(share / "sub" / "deeper");
    fs::create_directories(share / ".mirn");
    fs::create_directories(scratch / "outside");
    for (const auto& file : {share / "a.txt", share / "sub" / "b.txt", share / ".hidden", scratch / "outside" / "x"}) {
      std::FILE* made = std::fopen(file.c_str(), "w");
      check(made != nullptr, "a fixture file can be made");
      std::fclose(made);
    }
    fs::create_symlink(scratch / "outside", share / "link-out");
    fs::create_symlink("..", share / "sub" / "up");
    fs::create_symlink("a.txt", share / "link-in");
    auto canonical = mirn::platform::canonical_path(share.string());
    check(canonical.has_value(), "the share root is canonical");
    root = *canonical;
  }
  ~ShareFixture() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  fs::path scratch;
  std::string root;
};

const ShareFixture& fixture() {
  static const ShareFixture made;
  return made;
}

}  // namespace

MIRN_FUZZ_TARGET {
  if (size == 0) return 0;
  const auto kind = static_cast<shares::PathKind>(data[0] % 3);
  const std::string_view relative = mirn::fuzz::as_text(data + 1, size - 1);

  const auto names = shares::split_requested_path(relative);
  if (names) {
    for (const std::string& name : *names) {
      check(!name.empty() && name != "." && name != "..", "a requested name is a real name");
      check(name.find_first_of(std::string_view{"/\\\0", 3}) == std::string::npos,
            "a requested name holds no separator or NUL");
    }
  }

  const std::string& root = fixture().root;
  const auto resolved = shares::resolve_share_path(root, relative, kind);
  if (!resolved) return 0;
  check(names.has_value(), "only a requested path that splits resolves");
  check(mirn::platform::path_inside(*resolved, root), "a resolved path lies inside the share");
  check(resolved->find('\0') == std::string::npos, "a resolved path holds no NUL");
  for (const auto name : mirn::platform::path_components(std::string_view{*resolved}.substr(root.size()))) {
    check(name != "." && name != "..", "a resolved path is canonical");
    check(!name.starts_with('.'), "a resolved path names nothing hidden");
  }
  std::error_code error;
  const auto status = fs::symlink_status(*resolved, error);
  check(!error && !fs::is_symlink(status), "a resolved path is no link");
  if (kind == shares::PathKind::file) check(fs::is_regular_file(status), "a file was asked for");
  if (kind == shares::PathKind::folder) check(fs::is_directory(status), "a folder was asked for");
  return 0;
}
