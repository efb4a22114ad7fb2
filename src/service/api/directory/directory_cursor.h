#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "service/api/common/api_error.h"
#include "service/api/directory/cursor_page_reader.h"

namespace mirn::api {

// What the store's walks may read of a cursor without waiting.
struct CursorStatus {
  MonotonicTime last_use;
  std::uint64_t next_page = 0;
  bool finished = false;
  bool broken = false;
};

// One open folder enumeration of a listing in progress, shared by the
// cursor store, the requests that continue it and the page-reading jobs.
// The fixed fields are read without the lock; the progress is under the
// cursor's own mutex, which a page read holds for the whole page.
class DirectoryCursor {
 public:
  DirectoryCursor(std::string session_id, boost::asio::ip::address client_address, std::string path,
                  std::string search, std::unique_ptr<DirectoryReader> reader, MonotonicTime created);

  const std::string& session_id() const noexcept { return session_id_; }
  const boost::asio::ip::address& client_address() const noexcept { return client_address_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& search() const noexcept { return search_; }

  // For the store's walks: the status, or none while a page is being read.
  std::optional<CursorStatus> try_status() const;

  // Waits for a running page read. Blocking: call it in the blocking pool.
  MonotonicTime last_use_waiting() const;

  // Answers page `page` under the cursor's lock. Blocking.
  std::expected<CursorPage, ApiError> read_page(std::uint64_t page, MonotonicTime now);

 private:
  const std::string session_id_;
  const boost::asio::ip::address client_address_;
  const std::string path_;
  const std::string search_;
  mutable std::mutex mutex_;
  CursorProgress progress_;
};

// A finished cursor has served its last page; an open one has not. A busy
// or broken cursor counts as open and in use.
bool cursor_counts_as_open(const std::optional<CursorStatus>& status) noexcept;

}  // namespace mirn::api
