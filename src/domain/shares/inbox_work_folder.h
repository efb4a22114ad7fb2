#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/shares/share_result.h"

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
ShareResult<void> prepare_private_folder(std::string_view work_folder);

struct InboxCount {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

  bool operator==(const InboxCount&) const = default;
};

// What already lies in the inbox's top level, the work folder left out:
// every entry counts as a file; folders and links add no bytes.
ShareResult<InboxCount> count_inbox_entries(std::optional<std::string_view> inbox);

}  // namespace mirn::shares
