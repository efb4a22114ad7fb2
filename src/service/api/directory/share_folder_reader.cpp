#include "service/api/directory/share_folder_reader.h"

#include <chrono>

#include "domain/shares/share_path.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/directory/share_relative_text.h"

namespace mirn::api {
namespace {

std::string_view last_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void set_modified(OpenedEntry& entry, platform::FileTime modified) {
  const auto since_epoch = modified.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  entry.modified_seconds = seconds.count();
  entry.modified_nanoseconds =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
}

}  // namespace

ShareFolderReader::ShareFolderReader(platform::DirectoryListing listing, shares::ShareAnchor anchor, std::string folder)
    : listing_(std::move(listing)),
      anchor_(std::move(anchor)),
      folder_relative_(share_relative_text(anchor_.path, folder)) {}

std::expected<std::optional<std::string>, std::error_code> ShareFolderReader::next_name() {
  return listing_.next_name();
}

std::optional<OpenedEntry> ShareFolderReader::open_entry(std::string_view name) {
  const std::string relative =
      folder_relative_.empty() ? std::string(name) : folder_relative_ + "/" + std::string(name);
  const auto resolved = shares::resolve_share_path(anchor_.path, relative, shares::PathKind::either);
  if (!resolved) return std::nullopt;
  auto opened = shares::open_share_entry(anchor_, *resolved);
  if (!opened) return std::nullopt;
  // Pipes, sockets and devices are no files to download; the share entry
  // was only located, never opened, so listing one has no side effect.
  if (!opened->info.is_directory() && !opened->info.is_regular()) return std::nullopt;

  OpenedEntry entry;
  entry.final_name = std::string(last_name(opened->final_path));
  entry.share_relative_path = share_relative_text(anchor_.path, opened->final_path);
  entry.is_directory = opened->info.is_directory();
  entry.size = opened->info.size;
  set_modified(entry, opened->info.modified);
  return entry;  // the entry's descriptor closes here
}

std::expected<std::unique_ptr<DirectoryReader>, ApiError> open_shared_folder(const shares::ShareAnchor& anchor,
                                                                             std::string_view relative) {
  const auto resolved = shares::resolve_share_path(anchor.path, relative, shares::PathKind::folder);
  if (!resolved) return std::unexpected(errors::folder_unavailable);
  auto opened = shares::open_share_entry(anchor, *resolved);
  if (!opened || !opened->info.is_directory()) return std::unexpected(errors::folder_unavailable);
  auto listing = platform::DirectoryListing::adopt(std::move(opened->handle));
  if (!listing) return std::unexpected(errors::folder_unavailable);
  return std::make_unique<ShareFolderReader>(std::move(*listing), anchor, opened->final_path);
}

}  // namespace mirn::api
