#include "service/api/download/open_download_file.h"

#include "async/blocking_call.h"
#include "common/text.h"
#include "domain/shares/share_path.h"
#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

constexpr std::string_view kFallbackDisplayName = "Datei";

}  // namespace

std::expected<OpenedDownload, ApiError> open_download_file(const shares::ShareAnchor& anchor,
                                                           std::string_view requested) {
  const auto resolved = shares::resolve_share_path(anchor.path, requested, shares::PathKind::file);
  if (!resolved) return std::unexpected(errors::path_unavailable);
  auto file = platform::OpenFile::open_regular_for_reading(*resolved);
  if (!file) return std::unexpected(errors::path_unavailable);
  auto final_path = shares::verify_opened_in_share(anchor, **file);
  if (!final_path) return std::unexpected(errors::path_unavailable);
  const auto info = (*file)->info();
  if (!info || !info->is_regular()) return std::unexpected(errors::path_unavailable);
  return OpenedDownload{std::move(*final_path), std::shared_ptr<const platform::OpenFile>(std::move(*file)),
                        info->size};
}

boost::asio::awaitable<std::expected<OpenedDownload, ApiError>> open_requested_file(
    std::optional<shares::ShareAnchor> anchor, std::string requested, PathCheckLimits limits,
    boost::asio::ip::address client, boost::asio::any_io_executor blocking_pool) {
  if (!anchor) co_return std::unexpected(errors::path_unavailable);
  auto service_permit = limits.service_wide->try_acquire();
  if (!service_permit) co_return std::unexpected(errors::filesystem_limit);
  auto address_permit = co_await limits.per_address.try_acquire(client);
  if (!address_permit) co_return std::unexpected(errors::filesystem_limit);  // the service permit returns here

  auto job = [anchor = std::move(*anchor), requested = std::move(requested),
              service_permit = std::move(*service_permit), address_permit = std::move(*address_permit)]() mutable {
    auto opened = open_download_file(anchor, requested);
    service_permit.release();
    address_permit.release();
    return opened;
  };
  co_return co_await async::run_blocking(std::move(blocking_pool), std::move(job),
                                         ApiError(errors::filesystem_task_failed));
}

std::string download_display_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || !text::is_valid_utf8(name)) return std::string(kFallbackDisplayName);
  return std::string(name);
}

}  // namespace mirn::api
