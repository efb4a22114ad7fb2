#include "service/upload_expiry.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/service_state.h"
#include "service/state/sessions/upload_removal.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;

using RecordHandle = std::shared_ptr<UploadRecord>;

// What ending an expired upload needs, copied under its record's lock.
struct Expired {
  PartialDiscard discard;
  std::string transfer_id;
  std::uint64_t offset = 0;
};

asio::awaitable<std::vector<std::pair<std::string, RecordHandle>>> registry_snapshot(ServiceState& service) {
  auto guard = co_await service.uploads.lock.lock();
  co_return std::vector<std::pair<std::string, RecordHandle>>(service.uploads.items.begin(),
                                                               service.uploads.items.end());
}

asio::awaitable<void> unregister(ServiceState& service, const std::string& upload_id, const RecordHandle& record) {
  auto guard = co_await service.uploads.lock.lock();
  const auto it = service.uploads.items.find(upload_id);
  if (it != service.uploads.items.end() && it->second == record) service.uploads.items.erase(it);
}

// Under the record's lock: none when the upload is not stale or another
// path has already removed it (that path then ends it).
asio::awaitable<std::optional<Expired>> take_if_stale(ServiceState& service, const std::string& upload_id,
                                                      const RecordHandle& record, MonotonicTime now) {
  auto guard = co_await record->lock.lock();
  UploadRecordData& data = record->data;
  if (data.removed || !upload_is_stale(data, now)) co_return std::nullopt;
  data.removed = true;
  data.cancel_flag->store(true);
  auto unregistering = unregister(service, upload_id, record);
  co_await std::move(unregistering);
  co_return Expired{.discard = {data.partial_path, data.chunk_gate, data.partial_file, service.limits.upload_io_permits},
                    .transfer_id = data.transfer_id,
                    .offset = data.offset};
}

}  // namespace

bool upload_is_stale(const UploadRecordData& upload, MonotonicTime now) noexcept {
  return elapsed_whole_seconds(upload.last_progress_at, now) >= kUploadStallSeconds ||
         elapsed_whole_seconds(upload.created_at, now) >= kUploadLifetimeSeconds;
}

asio::awaitable<void> expire_stale_uploads(ServiceState& service, asio::any_io_executor blocking_pool) {
  const auto executor = co_await asio::this_coro::executor;
  auto gate = co_await service.finalize_gate.lock();
  const auto now = service.clock->monotonic_now();
  auto snapshotting = registry_snapshot(service);
  const auto snapshot = co_await std::move(snapshotting);
  for (const auto& [upload_id, record] : snapshot) {
    auto taking = take_if_stale(service, upload_id, record, now);
    auto expired = co_await std::move(taking);
    if (!expired) continue;
    discard_upload_task(executor, blocking_pool, std::move(expired->discard));
    release_inbox_reservation(service, expired->offset);
    auto journal = update_transfer(service, expired->transfer_id, expired->offset, TransferState::expired);
    co_await std::move(journal);
  }
  gate.unlock();
}

}  // namespace mirn::service
