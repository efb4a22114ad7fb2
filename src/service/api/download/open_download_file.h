#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "async/permit_map.h"
#include "async/semaphore.h"
#include "domain/shares/share_anchor.h"
#include "platform/fs/open_file.h"
#include "service/api/common/api_error.h"
#include "service/state/limits.h"

namespace mirn::api {

// A file of the download share, open for positioned reads and proven to lie
// inside the share.
struct OpenedDownload {
  std::string path;  // the final path of the open file
  std::shared_ptr<const platform::OpenFile> file;
  std::uint64_t size = 0;
};

// Resolves `requested` inside the share as a file, opens it (regular files
// only: a pipe, socket or device is refused without being opened), checks that the open
// file still lies in the anchored share and reads its size. Every failure
// is the same PATH_UNAVAILABLE. Blocking.
[[nodiscard]] std::expected<OpenedDownload, ApiError> open_download_file(const shares::ShareAnchor& anchor,
                                                                         std::string_view requested);

// The path-check limits: 4 service-wide, 2 per client address.
struct PathCheckLimits {
  std::shared_ptr<async::Semaphore> service_wide;
  service::AddressPermitMap& per_address;
};

// Takes one service-wide and one per-address path-check permit without
// waiting, then opens the file in the blocking pool. The job owns both
// permits, so they return when it ends, even if nobody waits for it anymore.
[[nodiscard]] boost::asio::awaitable<std::expected<OpenedDownload, ApiError>> open_requested_file(
    std::optional<shares::ShareAnchor> anchor, std::string requested, PathCheckLimits limits,
    boost::asio::ip::address client, boost::asio::any_io_executor blocking_pool);

// The last name of the path when it is valid UTF-8, else "Datei".
std::string download_display_name(std::string_view path);

}  // namespace mirn::api
