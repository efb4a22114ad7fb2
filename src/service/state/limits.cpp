#include "service/state/limits.h"

#include "service/state/service_state.h"

namespace mirn::service {

// Each step gives back what the earlier ones took simply by returning: the
// permits are RAII values.
boost::asio::awaitable<std::optional<DirectoryPagePermits>> acquire_cursor_permits(
    ServiceState& service, boost::asio::ip::address client_address, std::string session_id) {
  auto& limits = service.limits;
  auto page = limits.directory_page_permits->try_acquire();
  if (!page) co_return std::nullopt;
  auto address = co_await limits.directory_page_permits_by_address.try_acquire(std::move(client_address));
  if (!address) co_return std::nullopt;
  auto session = co_await limits.directory_page_permits_by_session.try_acquire(std::move(session_id));
  if (!session) co_return std::nullopt;
  co_return DirectoryPagePermits{std::move(*page), std::move(*address), std::move(*session)};
}

boost::asio::awaitable<std::optional<UploadIoPermits>> acquire_upload_io_permits(
    ServiceState& service, boost::asio::ip::address client_address) {
  auto& limits = service.limits;
  auto io = limits.upload_io_permits->try_acquire();
  if (!io) co_return std::nullopt;
  auto address = co_await limits.upload_io_permits_by_address.try_acquire(std::move(client_address));
  if (!address) co_return std::nullopt;
  co_return UploadIoPermits{std::move(*io), std::move(*address)};
}

}  // namespace mirn::service
