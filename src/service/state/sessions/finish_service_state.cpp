#include "service/state/sessions/finish_service_state.h"

#include <string>

#include "async/blocking_call.h"
#include "domain/shares/inbox_work_folder.h"
#include "service/state/sessions/release_all_transfers.h"

namespace mirn::service {

namespace asio = boost::asio;

asio::awaitable<void> finish_service_state(ServiceState& service, asio::any_io_executor blocking_pool) {
  co_await release_all_transfers(service, blocking_pool);
  if (!service.work_folder) co_return;
  auto checking = async::run_blocking(
      blocking_pool,
      [folder = *service.work_folder]() -> std::expected<void, std::string> {
        auto checked = shares::prepare_private_folder(folder);
        if (!checked) return std::unexpected(std::string{"work folder check failed"});
        return {};
      },
      std::string{"work folder check task failed"});
  auto checked = co_await std::move(checking);
  (void)checked;
  // The run is over: a next start may take the folder, even while a late
  // holder of this state still has it.
  if (service.work_folder_lock) service.work_folder_lock->release();
}

}  // namespace mirn::service
