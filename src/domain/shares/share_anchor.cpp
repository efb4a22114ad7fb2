#include "domain/shares/share_anchor.h"

#include <fcntl.h>

#include "domain/shares/share_path.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/canonical.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

platform::UniqueFd open_no_follow(const std::string& path, int flags) {
  return platform::UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

// O_PATH descriptors cannot be read or listed; regular files and folders get
// a readable descriptor of the very same object.
platform::UniqueFd reopen_for_reading(const platform::UniqueFd& located, const platform::EntryInfo& info) {
  if (info.is_directory()) {
    return platform::UniqueFd(::openat(located.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string self = "/proc/self/fd/" + std::to_string(located.get());
  return platform::UniqueFd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

ShareResult<ShareAnchor> anchor_share_folder(std::string_view folder) {
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return refuse(texts::kAnchorNotCanonical);
  auto handle = open_no_follow(*canonical, O_RDONLY | O_DIRECTORY);
  if (!handle.valid()) return refuse(texts::kAnchorNotOpened);
  auto info = platform::entry_info_of(handle.get());
  if (!info) return refuse(texts::kAnchorNotIdentified);
  auto identity = std::make_shared<ShareIdentity>(ShareIdentity{info->device, info->inode, std::move(handle)});
  return ShareAnchor{std::move(*canonical), std::move(identity)};
}

bool share_identity_unchanged(const ShareAnchor& anchor) {
  if (!anchor.identity) return false;
  // Not followed: a folder replaced by a link is a changed folder, even
  // when the link leads to the anchored folder at its new place.
  auto info = platform::entry_info_no_follow(anchor.path);
  return info && info->is_directory() && info->device == anchor.identity->device &&
         info->inode == anchor.identity->inode;
}

ShareResult<OpenedShareEntry> open_share_entry(const ShareAnchor& anchor, std::string_view path) {
  auto system_path = platform::to_system_path(path);
  if (!system_path) return refuse(texts::kEntryNotOpened);
  auto located = open_no_follow(*system_path, O_PATH);
  if (!located.valid()) return refuse(texts::kEntryNotOpened);
  auto info = platform::entry_info_of(located.get());
  if (!info) return refuse(texts::kEntryInfoUnreadable);
  if (info->is_symbolic_link()) return refuse(texts::kLinkInShare);

  platform::UniqueFd handle = std::move(located);
  if (info->is_directory() || info->is_regular()) {
    handle = reopen_for_reading(handle, *info);
    if (!handle.valid()) return refuse(texts::kEntryNotOpened);
  }
  auto final_path = verify_opened_in_share(anchor, handle.get());
  if (!final_path) return std::unexpected(final_path.error());
  return OpenedShareEntry{std::move(*final_path), std::move(handle), *info};
}

ShareResult<std::string> verify_opened_in_share(const ShareAnchor& anchor, int fd) {
  if (!share_identity_unchanged(anchor)) return refuse(texts::kShareReplaced);
  auto final_path = platform::final_path_of(fd);
  if (!final_path) return refuse(texts::kFinalPathUnchecked);
  if (!platform::path_inside(*final_path, anchor.path)) return refuse(texts::kOpenedOutsideShare);
  if (auto chain = verify_share_chain(anchor.path, *final_path); !chain) return std::unexpected(chain.error());
  if (!share_identity_unchanged(anchor)) return refuse(texts::kShareReplaced);
  return *final_path;
}

ShareResult<std::string> verify_moved_into_share(const ShareAnchor& anchor, std::string_view name,
                                                 const platform::OpenFile& file) {
  if (!share_identity_unchanged(anchor)) return refuse(texts::kShareReplaced);
  auto system_name = platform::to_system_name(name);
  if (!system_name) return refuse(texts::kOpenedOutsideShare);
  auto moved = file.info();
  if (!moved) return refuse(texts::kFinalPathUnchecked);
  auto named = platform::entry_info_at(anchor.identity->folder.get(), *system_name);
  if (!named || !named->same_file(*moved)) return refuse(texts::kOpenedOutsideShare);
  auto final_path = platform::join_path(anchor.path, name);
  if (auto chain = verify_share_chain(anchor.path, final_path); !chain) return std::unexpected(chain.error());
  if (!share_identity_unchanged(anchor)) return refuse(texts::kShareReplaced);
  return final_path;
}

ShareResult<std::string> verify_opened_in_share(const ShareAnchor& anchor, const platform::OpenFile& file) {
  return verify_opened_in_share(anchor, file.descriptor());
}

}  // namespace mirn::shares
