#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/shares/share_result.h"
#include "platform/fs/listing.h"

namespace mirn::shares {

// The private work folder inside the inbox, its owner marker and the
// partial files in it. Creating them is the service start's job; these
// names are the one place that spells them.
inline constexpr std::string_view work_folder_name = ".mirn";
inline constexpr std::string_view owner_marker_name = ".owner-v1";
inline constexpr std::string_view owner_marker_content = "MIRN_UPLOAD_PARTIALS_V1\n";
inline constexpr std::string_view partial_file_extension = ".part";

// Checks that the work folder is a real folder carrying the exact owner
// marker. Only reads: nothing is created, changed or removed.
[[nodiscard]] ShareResult<void> prepare_private_folder(std::string_view work_folder);

// Deletes the partial files an earlier run left in the confirmed work
// folder (it was killed, or the power went): no upload of a new run can
// own one, since every run creates its partial files anew. Only regular
// files named "<something>.part" go; what cannot be removed stays. Gives
// how many were removed.
std::uint64_t remove_leftover_partial_files(std::string_view work_folder);

struct InboxCount {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

  bool operator==(const InboxCount&) const = default;
};

// What already lies in the inbox's top level, the work folder left out:
// every entry counts as a file; folders and links add no bytes. An entry
// that is gone by the time it is measured (the user moved a received file
// away, a sync tool removed its temporary file) is not counted; any other
// failure fails the count.
[[nodiscard]] ShareResult<InboxCount> count_inbox_entries(std::optional<std::string_view> inbox);

// The same over the entries an open inbox listing has still to give.
[[nodiscard]] ShareResult<InboxCount> count_listed_entries(platform::DirectoryListing& listing);

}  // namespace mirn::shares
