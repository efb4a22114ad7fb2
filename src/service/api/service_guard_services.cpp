#include "service/api/service_guard_services.h"

#include "service/api/common/error_catalogue.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/session_lookup.h"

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
  auto guard = co_await state_->sessions.lock.lock();
  const auto& sessions = state_->sessions.items;
  const auto it = sessions.find(token);
  const bool live = it != sessions.end() && service::same_address(it->second.client_address, client) &&
                    !service::session_expired(it->second, now);
  co_return live;
}

asio::awaitable<std::optional<ChunkSession>> ServiceGuardServices::lookup_session(std::string token,
                                                                                  asio::ip::address client) {
  auto session = co_await service::lookup_session(*state_, std::move(token), client, blocking_pool_);
  if (!session) co_return std::nullopt;
  co_return ChunkSession{std::move(session->id), std::move(session->csrf_token)};
}

asio::awaitable<std::expected<ChunkPermitHandle, ApiError>> ServiceGuardServices::admit_upload_chunk(
    std::string upload_id, std::string session_id) {
  std::shared_ptr<service::UploadRecord> record;
  {
    auto registry = co_await state_->uploads.lock.lock();
    const auto it = state_->uploads.items.find(upload_id);
    if (it == state_->uploads.items.end()) co_return std::unexpected(ApiError{errors::upload_not_found});
    record = it->second;
  }
  {
    auto locked = co_await record->lock.lock();
    if (record->data.removed) co_return std::unexpected(ApiError{errors::upload_not_found});
    if (record->data.session_id != session_id) co_return std::unexpected(ApiError{errors::upload_owner_mismatch});
  }
  auto locked = co_await record->lock.lock();
  if (record->data.finalizing) co_return std::unexpected(ApiError{errors::upload_finalizing});
  auto pair = service::acquire_upload_chunk_permit(*state_, record->data);
  if (!pair) {
    if (pair.error() == service::ChunkPermitScope::upload) {
      co_return std::unexpected(ApiError{errors::upload_chunk_busy_upload});
    }
    co_return std::unexpected(ApiError{errors::upload_chunk_busy_global});
  }
  co_return std::make_shared<const service::ChunkPermitPair>(std::move(*pair));
}

}  // namespace mirn::api
