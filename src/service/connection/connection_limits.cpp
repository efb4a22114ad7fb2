#include "service/connection/connection_limits.h"

#include <algorithm>
#include <utility>

namespace mirn::service {

ConnectionLimits::ConnectionLimits(std::size_t total_permits, std::size_t per_address_limit,
                                   std::size_t unauthenticated_permits)
    : total(async::Semaphore::create(total_permits)),
      unauthenticated(async::Semaphore::create(unauthenticated_permits)),
      authenticated(async::Semaphore::create(std::min(total_permits, kAuthenticatedConnectionsCap))),
      per_address(per_address_limit) {}

std::shared_ptr<ConnectionLimits> create_connection_limits(std::size_t total, std::size_t per_address_limit,
                                                           std::size_t unauthenticated) {
  return std::make_shared<ConnectionLimits>(total, per_address_limit, unauthenticated);
}

boost::asio::awaitable<std::optional<AdmittedConnection>> admit_connection(ConnectionLimits& limits,
                                                                           std::string client_key) {
  // Declared in taking order, so a refusal gives them back in reverse.
  auto connection = limits.total->try_acquire();
  if (!connection) co_return std::nullopt;
  auto unauthenticated = limits.unauthenticated->try_acquire();
  if (!unauthenticated) co_return std::nullopt;
  auto client_key_permit = co_await limits.per_address.try_acquire(std::move(client_key));
  if (!client_key_permit) co_return std::nullopt;
  co_return AdmittedConnection{std::move(*connection), std::move(*unauthenticated), std::move(*client_key_permit)};
}

}  // namespace mirn::service
