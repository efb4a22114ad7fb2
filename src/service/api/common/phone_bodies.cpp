/*
 * Builds JSON reply bodies from plain structs. Each writer fills an ordered object, whose keys
 * come out in the order of the assignments, and hands it to write_compact, whose result goes back
 * to the caller unchanged. Reordering the assignments therefore changes the body.
 */
#include "service/api/common/phone_bodies.h"

#include <nlohmann/json.hpp>

#include "common/compact_json.h"

namespace mirn::api {
namespace {

using ordered_json = nlohmann::ordered_json;

// Every kind other than directory is reported as "file", so a new EntryKind would pass as a file
// until it is handled here.
std::string_view entry_kind_text(shares::EntryKind kind) {
  return kind == shares::EntryKind::directory ? "directory" : "file";
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> write_upload_status_body(const UploadStatus& status) {
  ordered_json out = ordered_json::object();
  out["uploadId"] = status.upload_id;
  out["offset"] = status.offset;
  out["totalBytes"] = status.total_bytes;
  out["chunkSize"] = status.chunk_size;
  out["serviceId"] = status.service_id;
  out["lastModified"] = status.last_modified;
  return write_compact(out);
}

[[nodiscard]] std::expected<std::string, std::string> write_session_bootstrap_body(const SessionBootstrap& bootstrap) {
  ordered_json out = ordered_json::object();
  out["serviceId"] = bootstrap.service_id;
  out["csrfToken"] = bootstrap.csrf_token;
  out["downloadEnabled"] = bootstrap.download_enabled;
  out["uploadEnabled"] = bootstrap.upload_enabled;
  // An absent limit is written as null, which keeps it apart from a limit of 0.
  out["maxUploadBytes"] = json_or_null(bootstrap.max_upload_bytes);
  return write_compact(out);
}

[[nodiscard]] std::expected<std::string, std::string> write_final_name_body(const std::string& final_name) {
  ordered_json out = ordered_json::object();
  out["name"] = final_name;
  return write_compact(out);
}

[[nodiscard]] std::expected<std::string, std::string> write_directory_page_body(const DirectoryPage& page) {
  // Starts as an array so that a page without entries gives [] and not null.
  ordered_json entries = ordered_json::array();
  for (const auto& entry : page.entries) {
    ordered_json item = ordered_json::object();
    item["name"] = entry.name;
    item["path"] = entry.path;
    item["kind"] = entry_kind_text(entry.kind);
    item["size"] = entry.size;
    item["modifiedAt"] = json_or_null(entry.modified_at);
    entries.push_back(std::move(item));
  }
  ordered_json out = ordered_json::object();
  out["path"] = page.path;
  out["query"] = page.query;
  out["entries"] = std::move(entries);
  // The two next fields are written separately; whoever fills the page must set both or neither.
  out["nextCursor"] = json_or_null(page.next_cursor);
  out["nextPage"] = json_or_null(page.next_page);
  return write_compact(out);
}

}  // namespace mirn::api
