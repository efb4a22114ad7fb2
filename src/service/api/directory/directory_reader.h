#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mirn::api {

// One enumerated entry after it was re-resolved inside the share and opened
// without following links.
struct OpenedEntry {
  std::string final_name;           // raw bytes of the final path's last name; may be empty
  std::string share_relative_path;  // of the final path, "/"-joined, UTF-8
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since the Unix epoch
  std::uint32_t modified_nanoseconds = 0;
};

// The open enumeration of one folder of the download share, as the page
// reader consumes it.
class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The next name of the folder; none at its end; an error for a read that
  // failed (the reader skips it and goes on).
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::error_code> next_name() = 0;

  // The entry `name` of the folder, re-resolved by the share policy and
  // opened; none when the policy refuses it or it cannot be opened.
  virtual std::optional<OpenedEntry> open_entry(std::string_view name) = 0;
};

}  // namespace mirn::api
