#include "service/run_loop/run_service.h"

#include <utility>

#include "network/adapter_list.h"
#include "service/run_loop/service_state_duties.h"

namespace mirn::service {

namespace asio = boost::asio;

asio::awaitable<void> run_service(asio::ip::tcp::acceptor listener, std::shared_ptr<ServiceState> state,
                                  std::shared_ptr<ConnectionLimits> limits, RouterHandle router,
                                  ShutdownSignal shutdown_signal, asio::any_io_executor blocking_pool,
                                  ServiceRunOptions options) {
  if (!options.adapters) options.adapters = [] { return network::list_network_adapters(); };
  auto duties =
      std::make_shared<ServiceStateDuties>(std::move(state), std::move(blocking_pool), std::move(options.adapters));
  co_await run_service_loop(std::move(listener), std::move(duties), std::move(limits), std::move(router),
                            std::move(shutdown_signal), options.timing);
}

}  // namespace mirn::service
