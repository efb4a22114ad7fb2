#pragma once

// The JSON bodies of the phone API's replies: compact, every key always
// written in its fixed order, null for an absent value, UTF-8 kept as it is.
// A write fails (with the writer's message) only on text that is not valid
// UTF-8.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/shares/directory_entry.h"
#include "service/api/common/upload_limits.h"

namespace mirn::api {

struct UploadStatus {
  std::string upload_id;
  std::uint64_t offset = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = upload_limits::chunk_size;
  std::string service_id;
  std::uint64_t last_modified = 0;
};

struct SessionBootstrap {
  std::string service_id;
  std::string csrf_token;
  bool download_enabled = false;
  bool upload_enabled = false;
  std::optional<std::uint64_t> max_upload_bytes;
};

// The reply body of a listing request.
struct DirectoryPage {
  std::string path;   // the query's path text, unchanged
  std::string query;  // the lowered search text
  std::vector<shares::DirectoryEntry> entries;
  std::optional<std::string> next_cursor;  // both set, or both absent
  std::optional<std::uint64_t> next_page;
};

[[nodiscard]] std::expected<std::string, std::string> write_upload_status_body(const UploadStatus& status);
[[nodiscard]] std::expected<std::string, std::string> write_session_bootstrap_body(const SessionBootstrap& bootstrap);
[[nodiscard]] std::expected<std::string, std::string> write_final_name_body(const std::string& final_name);
[[nodiscard]] std::expected<std::string, std::string> write_directory_page_body(const DirectoryPage& page);

}  // namespace mirn::api
