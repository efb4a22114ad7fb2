#include "service/api/download/download_admission.h"

#include <boost/asio/this_coro.hpp>

#include "common/ids.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/download/service_download_ledger.h"
#include "service/state/journal.h"
#include "service/state/sessions/download_leases.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

ApiError limit_error(service::DownloadLimitScope scope) {
  return scope == service::DownloadLimitScope::session ? ApiError(errors::download_limit_session)
                                                       : ApiError(errors::download_limit_address);
}

}  // namespace

asio::awaitable<std::expected<DownloadLeaseGuard, ApiError>> admit_download(
    std::shared_ptr<service::ServiceState> state, std::string session_id, std::string display_name,
    std::uint64_t byte_count, asio::ip::address client) {
  auto permit = state->limits.download_permits->try_acquire();
  if (!permit) co_return std::unexpected(errors::download_limit_global);

  std::string lease_id = new_uuid_v4();
  auto [cancel_sender, cancel_receiver] = async::make_watch(false);
  {
    auto downloads = co_await state->downloads.lock();
    if (auto admitted = service::check_download_limits(*downloads, session_id, client); !admitted) {
      co_return std::unexpected(limit_error(admitted.error()));
    }
    downloads->insert_or_assign(lease_id, service::DownloadLease{session_id, std::move(cancel_sender), client});
    // The journal is locked inside, after the downloads store: the store's order.
    co_await service::start_transfer(*state, lease_id, session_id, service::TransferDirection::download,
                                     std::move(display_name), byte_count);
  }

  const auto executor = co_await asio::this_coro::executor;
  auto ledger = std::make_shared<ServiceDownloadLedger>(state, executor);
  co_return DownloadLeaseGuard(std::move(lease_id), state->clock->monotonic_now(), std::move(cancel_receiver),
                               std::move(*permit), std::move(ledger));
}

}  // namespace mirn::api
