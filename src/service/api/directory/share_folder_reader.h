#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "domain/shares/share_anchor.h"
#include "platform/fs/listing.h"
#include "service/api/common/api_error.h"
#include "service/api/directory/directory_reader.h"

namespace mirn::api {

// The enumeration of one folder of the download share. Every name it
// reports is resolved again by the share policy and opened without
// following links before it is described, so a link, a hidden name, an
// entry that moved out of the share, or anything but a file or a folder
// (a pipe, a socket, a device) is never listed.
class ShareFolderReader final : public DirectoryReader {
 public:
  ShareFolderReader(platform::DirectoryListing listing, shares::ShareAnchor anchor, std::string folder);

  [[nodiscard]] std::expected<std::optional<std::string>, std::error_code> next_name() override;
  std::optional<OpenedEntry> open_entry(std::string_view name) override;

 private:
  platform::DirectoryListing listing_;
  shares::ShareAnchor anchor_;
  std::string folder_relative_;  // the listed folder below the share root
};

// Opens the folder `relative` of the download share for listing: resolved
// by the share policy as a folder, opened without following links and proven
// to lie inside the anchored share. Blocking.
[[nodiscard]] std::expected<std::unique_ptr<DirectoryReader>, ApiError> open_shared_folder(
    const shares::ShareAnchor& anchor, std::string_view relative);

}  // namespace mirn::api
