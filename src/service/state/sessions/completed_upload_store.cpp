#include "service/state/sessions/completed_upload_store.h"

#include "service/state/sessions/same_address.h"

namespace mirn::service {

namespace asio = boost::asio;

void upload_retain_expired(CompletedUploadMap& completed, MonotonicTime now) {
  std::erase_if(completed, [now](const auto& entry) {
    return elapsed_whole_seconds(entry.second.completed_at, now) >= kCompletedUploadLifetimeSeconds;
  });
}

std::optional<std::string> pick_oldest_completed_upload(const CompletedUploadMap& completed) {
  const std::pair<const std::string, CompletedUpload>* oldest = nullptr;
  for (const auto& entry : completed) {
    if (!oldest || entry.second.completed_at < oldest->second.completed_at) oldest = &entry;
  }
  if (!oldest) return std::nullopt;
  return oldest->first;
}

asio::awaitable<std::optional<CompletedUpload>> find_completed_upload(ServiceState& service, std::string upload_id,
                                                                      asio::ip::address client_address) {
  const MonotonicTime now = service.clock->monotonic_now();
  auto guard = co_await service.completed_uploads.lock();
  CompletedUploadMap& completed = *guard;
  upload_retain_expired(completed, now);
  const auto it = completed.find(upload_id);
  if (it == completed.end() || !same_address(it->second.client_address, client_address)) co_return std::nullopt;
  co_return copy_completed_upload(&it->second);
}

}  // namespace mirn::service
