#include "service/api/upload/completed_uploads.h"

#include "service/state/sessions/completed_upload_store.h"

namespace mirn::api {

boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_file(service::ServiceState& service,
                                                                                    std::string client_token,
                                                                                    std::string name,
                                                                                    std::uint64_t total_bytes,
                                                                                    std::uint64_t last_modified) {
  const auto now = service.clock->monotonic_now();
  auto guard = co_await service.completed_uploads.lock();
  auto& completed = *guard;
  service::upload_retain_expired(completed, now);
  for (const auto& [id, entry] : completed) {
    if (entry.client_token == client_token && entry.name == name && entry.total_bytes == total_bytes &&
        entry.last_modified == last_modified) {
      co_return entry;
    }
  }
  co_return std::nullopt;
}

boost::asio::awaitable<void> remember_completed_upload(service::ServiceState& service, service::CompletedUpload entry) {
  const auto now = service.clock->monotonic_now();
  auto guard = co_await service.completed_uploads.lock();
  auto& completed = *guard;
  service::upload_retain_expired(completed, now);
  if (completed.size() >= service::kMaxCompletedUploads) {
    if (auto oldest = service::pick_oldest_completed_upload(completed)) completed.erase(*oldest);
  }
  auto id = entry.upload_id;
  completed.insert_or_assign(std::move(id), std::move(entry));
}

}  // namespace mirn::api
