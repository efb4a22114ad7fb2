#include "service/api/upload/completed_uploads.h"

#include <algorithm>

#include "service/api/upload/upload_limits.h"
#include "service/state/address_key.h"

namespace mirn::api {

void forget_aged_completed(service::CompletedUploadMap& completed, MonotonicTime now) {
  std::erase_if(completed, [now](const auto& entry) {
    return elapsed_whole_seconds(entry.second.completed_at, now) >= upload_limits::completed_upload_lifetime_seconds;
  });
}

boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_for_address(
    service::ServiceState& service, std::string upload_id, boost::asio::ip::address client) {
  const auto now = service.clock->monotonic_now();
  auto guard = co_await service.completed_uploads.lock.lock();
  auto& completed = service.completed_uploads.items;
  forget_aged_completed(completed, now);
  auto it = completed.find(upload_id);
  if (it == completed.end() || !service::AddressKeyEqual{}(it->second.client_address, client)) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<std::optional<service::CompletedUpload>> find_completed_file(
    service::ServiceState& service, std::string client_token, std::string name, std::uint64_t total_bytes,
    std::uint64_t last_modified) {
  const auto now = service.clock->monotonic_now();
  auto guard = co_await service.completed_uploads.lock.lock();
  auto& completed = service.completed_uploads.items;
  forget_aged_completed(completed, now);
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
  auto guard = co_await service.completed_uploads.lock.lock();
  auto& completed = service.completed_uploads.items;
  forget_aged_completed(completed, now);
  if (completed.size() >= upload_limits::max_completed_uploads) {
    auto earliest = std::ranges::min_element(
        completed, [](const auto& a, const auto& b) { return a.second.completed_at < b.second.completed_at; });
    completed.erase(earliest);
  }
  auto id = entry.upload_id;
  completed.insert_or_assign(std::move(id), std::move(entry));
}

}  // namespace mirn::api
