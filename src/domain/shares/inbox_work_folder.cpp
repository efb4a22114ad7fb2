#include "domain/shares/inbox_work_folder.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "common/saturating.h"
#include "domain/shares/inbox_reservation_record.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/error.h"
#include "platform/fs/folder.h"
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
  std::string content(kOwnerMarkerContent.size() + 1, '\0');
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

  std::string marker = platform::join_path(work_folder, kOwnerMarkerName);
  auto marker_info = platform::entry_info_no_follow(marker);
  if (!marker_info) return refuse(texts::kWorkFolderUnmarked);
  // Only a plain file can be the marker; reading a pipe would never end.
  if (!marker_info->is_regular()) return refuse(texts::kMarkerInvalid);

  auto content = read_marker_prefix(marker);
  if (!content) return std::unexpected(content.error());
  if (*content != kOwnerMarkerContent) return refuse(texts::kMarkerMismatch);
  return {};
}

void remove_work_folder_leftovers(std::string_view work_folder) {
  auto listing = platform::DirectoryListing::open(work_folder);
  if (!listing) return;
  std::vector<std::string> names;
  for (;;) {
    auto name = listing->next_name();
    if (!name || !*name) break;
    if (**name != kOwnerMarkerName) names.push_back(std::move(**name));
  }
  const int folder = listing->descriptor();
  // The records speak of the folder that holds this work folder.
  platform::UniqueFd inbox(::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Records first: whether a reservation is still one is told by its
  // partial file, which goes with the rest.
  for (const auto& name : names) {
    if (!name.ends_with(kReservationRecordExtension) || !inbox.valid()) continue;
    auto info = listing->entry_info(name);
    if (info && info->is_regular()) settle_recorded_reservation(work_folder, folder, inbox.get(), name);
  }
  for (const auto& name : names) (void)platform::remove_entry_beneath(folder, name);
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
    if (**name == kWorkFolderName) continue;
    auto info = listing.entry_info(**name);
    if (!info && info.error() == std::errc::no_such_file_or_directory) continue;
    if (!info) return refuse(texts::kInboxEntryUnmeasured, info.error());
    count.files = saturating_add(count.files, 1);
    if (!info->is_directory() && !info->is_symbolic_link()) count.bytes = saturating_add(count.bytes, info->size);
  }
}

}  // namespace mirn::shares
