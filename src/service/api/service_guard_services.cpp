#include "service/api/service_guard_services.h"

#include "service/api/upload/chunk/admit_chunk.h"
#include "service/state/sessions/session_lookup.h"
#include "service/state/sessions/session_store.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

}  // namespace

ServiceGuardServices::ServiceGuardServices(std::shared_ptr<service::ServiceState> state,
                                           asio::any_io_executor blocking_pool)
    : state_(std::move(state)), blocking_pool_(std::move(blocking_pool)) {}

asio::ip::address_v4 ServiceGuardServices::service_address() const {
  return asio::ip::address_v4{state_->adapter.address};
}

asio::ip::address_v4 ServiceGuardServices::service_mask() const {
  return asio::ip::address_v4{state_->adapter.netmask};
}

std::uint16_t ServiceGuardServices::service_port() const { return state_->settings.port; }

RequestLimitSet ServiceGuardServices::request_limits() {
  auto& limits = state_->limits;
  return {limits.request_permits, limits.session_request_permits, limits.anonymous_request_permits,
          &limits.request_permits_by_address};
}

asio::awaitable<bool> ServiceGuardServices::session_authenticates(std::string token, asio::ip::address client) {
  const MonotonicTime now = state_->clock->monotonic_now();
  auto sessions = co_await state_->sessions.lock();
  co_return service::find_live_session(*sessions, token, client, now) != nullptr;
}

asio::awaitable<std::optional<service::SessionRecord>> ServiceGuardServices::lookup_session(std::string token,
                                                                                            asio::ip::address client) {
  auto session = co_await service::lookup_session(*state_, std::move(token), client, blocking_pool_);
  co_return session;
}

asio::awaitable<std::expected<AdmittedUpload, ApiError>> ServiceGuardServices::admit_upload_chunk(
    std::string upload_id, std::string session_id) {
  auto admitted = co_await api::admit_upload_chunk(*state_, std::move(upload_id), std::move(session_id));
  co_return admitted;
}

}  // namespace mirn::api
