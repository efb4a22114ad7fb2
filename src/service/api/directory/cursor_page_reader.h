#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "service/api/common/api_error.h"
#include "service/api/directory/directory_reader.h"
#include "service/state/sessions/directory_cursor.h"

namespace mirn::api {

inline constexpr std::uint32_t kMaxReadsPerPage = 256;
inline constexpr std::uint32_t kMaxEntriesPerPage = 200;

// The pages of a listing cursor read from one opened folder of the download
// share: at most 256 reads and 200 kept entries a page, the hidden and the
// unnamable names left out, sorted in listing order.
class FolderPageSource final : public service::CursorPageSource {
 public:
  explicit FolderPageSource(std::unique_ptr<DirectoryReader> reader) : reader_(std::move(reader)) {}

  service::FreshEntries read_next_entries(const std::string& search) override;

 private:
  std::unique_ptr<DirectoryReader> reader_;
};

// The phone's answer when a cursor gives no page.
ApiError cursor_page_error(service::CursorPageError error);

// Page `page` of the cursor, or the phone's answer when it gives none.
// Blocking: holds the cursor's lock for the whole page.
[[nodiscard]] std::expected<service::CursorPage, ApiError> read_cursor_page(service::DirectoryCursor& cursor,
                                                                            std::uint64_t page, MonotonicTime now);

}  // namespace mirn::api
