#include "service/state/limits.h"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/state/service_state.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The address first, so that a client waiting on its own limit holds no
// service-wide permit meanwhile.
asio::awaitable<std::optional<UploadIoPermits>> wait_for_both(ServiceState& service, asio::ip::address client_address) {
  auto& limits = service.limits;
  auto per_address = co_await limits.upload_io_permits_by_address.semaphore_for(std::move(client_address));
  auto address = co_await per_address->acquire();
  if (!address) co_return std::nullopt;
  auto io = co_await limits.upload_io_permits->acquire();
  if (!io) co_return std::nullopt;
  co_return UploadIoPermits{std::move(*io), std::move(*address)};
}

}  // namespace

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

namespace mirn::service {

asio::awaitable<std::optional<UploadIoPermits>> wait_for_upload_io_permits(
    ServiceState& service, asio::ip::address client_address, std::optional<std::chrono::steady_clock::duration> bound) {
  auto free_now = co_await acquire_upload_io_permits(service, client_address);
  if (free_now) co_return free_now;
  if (!bound) {
    auto permits = co_await wait_for_both(service, std::move(client_address));
    co_return permits;
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit{executor, *bound};
  auto first = co_await (wait_for_both(service, std::move(client_address)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace mirn::service
