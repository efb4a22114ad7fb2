#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "domain/shares/share_result.h"
#include "platform/fs/entry_info.h"
#include "platform/fs/open_file.h"
#include "platform/unique_fd.h"

namespace mirn::shares {

// Which folder an anchor stands for: device and inode, with the folder kept
// open for as long as the identity lives.
struct ShareIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  platform::UniqueFd folder;
};

// A confirmed folder: its canonical path and its identity, shared read-only
// by everything that works inside the folder.
struct ShareAnchor {
  std::string path;
  std::shared_ptr<const ShareIdentity> identity;
};

[[nodiscard]] ShareResult<ShareAnchor> anchor_share_folder(std::string_view folder);

// True only when the anchor's path still names the anchored folder itself;
// a folder moved away and replaced by another, or by a link (even one to
// the anchored folder), gives false.
bool share_identity_unchanged(const ShareAnchor& anchor);

// An entry opened without following a link. `handle` reads a regular file
// and lists a folder; other kinds (pipes, devices) are held without being
// opened for I/O, so opening them has no effect on them.
struct OpenedShareEntry {
  std::string final_path;
  platform::UniqueFd handle;
  platform::EntryInfo info;
};

// Opens the resolved `path` and proves it lies inside the anchored share.
[[nodiscard]] ShareResult<OpenedShareEntry> open_share_entry(const ShareAnchor& anchor, std::string_view path);

// After every open: the share is still the anchored folder, and the path
// under which the open object is found now lies inside it and passes the
// component rule. Gives that final path.
[[nodiscard]] ShareResult<std::string> verify_opened_in_share(const ShareAnchor& anchor, int fd);
[[nodiscard]] ShareResult<std::string> verify_opened_in_share(const ShareAnchor& anchor,
                                                              const platform::OpenFile& file);

// After a move into the anchored folder: the share is still the anchored
// folder, `name` in that very folder names the open file itself (device and
// inode, not followed), and the path passes the component rule. Gives that
// path. The descriptor's own path is not asked: after a move that went
// through a link it still names the old, removed name.
[[nodiscard]] ShareResult<std::string> verify_moved_into_share(const ShareAnchor& anchor, std::string_view name,
                                                               const platform::OpenFile& file);

}  // namespace mirn::shares
