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
inline constexpr std::string_view kWorkFolderName = ".mirn";
inline constexpr std::string_view kOwnerMarkerName = ".owner-v1";
inline constexpr std::string_view kOwnerMarkerContent = "MIRN_UPLOAD_PARTIALS_V1\n";
inline constexpr std::string_view kPartialFileExtension = ".part";

// Checks that the work folder is a real folder carrying the exact owner
// marker. Only reads: nothing is created, changed or removed.
[[nodiscard]] ShareResult<void> prepare_private_folder(std::string_view work_folder);

// Clears what an earlier run left in the confirmed work folder, which only
// a run that holds it may call (the earlier one was killed, its drive's
// driver died, or the power went). Everything but the owner marker goes:
// partial files, which no later run resumes, since every upload of a run
// has a partial file of its own made anew; the empty name trials of
// creates; the hidden names under which a FUSE driver keeps removed files
// that are still open; and whatever else lies there, folders with all they
// hold, links without what they lead to, never beyond the work folder.
// Before that, each recorded reservation in the inbox that is still the
// empty file the run made goes (see `settle_recorded_reservation`), and no
// other file of the inbox. What cannot be removed stays.
void remove_work_folder_leftovers(std::string_view work_folder);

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
