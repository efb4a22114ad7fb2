#include "domain/shares/inbox_work_folder.h"

#include <fcntl.h>

#include <string>

#include "common/saturating.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/error.h"
#include "platform/fs/listing.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

// One byte more than the marker: enough to tell a longer file from the
// marker without reading whatever a foreign file holds.
[[nodiscard]] ShareResult<std::string> read_marker_prefix(const std::string& marker) {
  auto file = platform::OpenFile::open_regular_for_reading(marker);
  if (!file) return refuse(texts::kMarkerUnreadable, file.error());
  std::string content(owner_marker_content.size() + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    auto got = (*file)->read_at(filled, std::as_writable_bytes(std::span(content)).subspan(filled));
    if (!got) return refuse(texts::kMarkerUnreadable, got.error());
    if (*got == 0) break;
    filled += *got;
  }
  content.resize(filled);
  return content;
}

}  // namespace

ShareResult<void> prepare_private_folder(std::string_view work_folder) {
  auto folder = platform::entry_info_no_follow(work_folder);
  if (!folder) return refuse(texts::kWorkFolderUnreachable, folder.error());
  if (!folder->is_directory()) return refuse(texts::kWorkFolderNotSafe);

  std::string marker = platform::join_path(work_folder, owner_marker_name);
  auto marker_info = platform::entry_info_no_follow(marker);
  if (!marker_info) return refuse(texts::kWorkFolderUnmarked);
  // Only a plain file can be the marker; reading a pipe would never end.
  if (!marker_info->is_regular()) return refuse(texts::kMarkerInvalid);

  auto content = read_marker_prefix(marker);
  if (!content) return std::unexpected(content.error());
  if (*content != owner_marker_content) return refuse(texts::kMarkerMismatch);
  return {};
}

std::uint64_t remove_leftover_partial_files(std::string_view work_folder) {
  auto listing = platform::DirectoryListing::open(work_folder);
  if (!listing) return 0;
  std::uint64_t removed = 0;
  for (;;) {
    auto name = listing->next_name();
    if (!name || !*name) return removed;
    const std::string& entry = **name;
    if (entry.size() <= partial_file_extension.size() || !entry.ends_with(partial_file_extension)) continue;
    auto info = listing->entry_info(entry);
    if (!info || !info->is_regular()) continue;
    if (listing->remove_entry(entry)) ++removed;
  }
}

ShareResult<InboxCount> count_inbox_entries(std::optional<std::string_view> inbox) {
  if (!inbox) return InboxCount{};
  auto listing = platform::DirectoryListing::open(*inbox);
  if (!listing) return refuse(texts::kInboxNotCounted, listing.error());
  return count_listed_entries(*listing);
}

ShareResult<InboxCount> count_listed_entries(platform::DirectoryListing& listing) {
  InboxCount count;
  for (;;) {
    auto name = listing.next_name();
    if (!name) return refuse(texts::kInboxEntryUnreadable, name.error());
    if (!*name) return count;
    if (**name == work_folder_name) continue;
    auto info = listing.entry_info(**name);
    if (!info && info.error() == std::errc::no_such_file_or_directory) continue;
    if (!info) return refuse(texts::kInboxEntryUnmeasured, info.error());
    count.files = saturating_add(count.files, 1);
    if (!info->is_directory() && !info->is_symbolic_link()) count.bytes = saturating_add(count.bytes, info->size);
  }
}

}  // namespace mirn::shares
