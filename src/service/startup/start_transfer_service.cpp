#include "service/startup/start_transfer_service.h"

#include <utility>

#include "async/blocking_call.h"
#include "service/api/build_router.h"
#include "service/connection/connection_limits.h"
#include "service/connection/listener.h"
#include "service/run_loop/run_service.h"
#include "service/state/service_state.h"

namespace mirn::service {

namespace asio = boost::asio;

[[nodiscard]] asio::awaitable<std::expected<RunningService, StartError>> start_transfer_service(
    Runtime& runtime, TransferServiceStart start) {
  return start_transfer_service(runtime.executor(), runtime.blocking_pool(), std::move(start));
}

[[nodiscard]] asio::awaitable<std::expected<RunningService, StartError>> start_transfer_service(
    asio::any_io_executor executor, asio::any_io_executor blocking_pool, TransferServiceStart start) {
  auto listener = open_listener(executor, start.adapter.address, start.settings.port);
  if (!listener) co_return std::unexpected(StartError{StartFailure::listener, listener.error().message()});
  // With port 0 the system picked one; the request guard checks Host
  // against the port actually bound.
  start.settings.port = listener->local_endpoint().port();

  auto limits = create_connection_limits(kTotalConnections, kConnectionsPerClientKey, kUnauthenticatedConnections);

  ServiceStartRequest request{std::move(start.settings),        std::move(start.observer),
                              std::move(start.clock),           start.adapter,
                              std::move(start.shares.download), std::move(start.shares.inbox)};
  using Created = std::expected<std::shared_ptr<ServiceState>, ServiceStateError>;
  auto creating = async::run_blocking(
      blocking_pool,
      [request = std::move(request)]() mutable -> std::expected<Created, std::string> {
        return create_service_state(std::move(request));
      },
      std::string{"the service state task failed"});
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(StartError{StartFailure::service_state, std::move(created.error())});
  if (!*created) {
    co_return std::unexpected(
        StartError{StartFailure::service_state, std::string(service_state_error_text(created->error()))});
  }
  auto state = std::move(*created);

  auto router = api::build_router(*state, blocking_pool);
  auto run_loop = [listener = std::make_shared<asio::ip::tcp::acceptor>(std::move(*listener)), state = *state,
                   limits = std::move(limits), router = std::move(router), pool = blocking_pool,
                   options = std::move(start.run_options)](ShutdownSignal shutdown) mutable {
    return run_service(std::move(*listener), state, std::move(limits), std::move(router), std::move(shutdown),
                       std::move(pool), std::move(options));
  };
  co_return spawn_running_service(executor, std::move(*state), std::move(run_loop));
}

}  // namespace mirn::service
