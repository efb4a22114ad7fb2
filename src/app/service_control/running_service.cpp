#include "app/service_control/running_service.h"

namespace mirn::app {

boost::asio::awaitable<std::shared_ptr<service::ServiceState>> running_service(AppState& state) {
  auto main = co_await state.main.lock();
  if (!main->running) co_return nullptr;
  co_return main->running->state();
}

}  // namespace mirn::app
