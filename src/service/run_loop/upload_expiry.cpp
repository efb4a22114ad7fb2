#include "service/run_loop/upload_expiry.h"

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

// Under the record's lock: none when the upload is not stale, when another
// path has already removed it (that path then ends it), or while a
// completion is moving its file into the inbox (expiring it then would
// delete a file that the completion reports as received).
asio::awaitable<std::optional<EndedUpload>> take_if_stale(ServiceState& service, const std::string& upload_id,
                                                          const RecordHandle& record, MonotonicTime now) {
  auto guard = co_await record->lock();
  UploadRecordData& data = *guard;
  if (data.removed || data.finalizing || !upload_is_stale(data, now)) co_return std::nullopt;
  auto ended = co_await end_locked_upload(service, upload_id, record, guard);
  co_return ended;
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
  const auto snapshot = co_await snapshot_upload_registry(service);
  for (const auto& [upload_id, record] : snapshot) {
    auto expired = co_await take_if_stale(service, upload_id, record, now);
    if (!expired) continue;
    discard_upload_task(executor, blocking_pool, std::move(expired->discard));
    release_inbox_reservation(service, expired->offset);
    co_await update_transfer(service, expired->transfer_id, expired->offset, TransferState::expired);
  }
  gate.unlock();
}

}  // namespace mirn::service
