#include "service/api/upload/cancel_upload.h"

#include <boost/asio/this_coro.hpp>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/run_on_its_own.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/sessions/upload_removal.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using CancelResult = std::expected<void, ApiError>;

struct CancelTask {
  UploadContext context;
  UploadRecordHandle record;
  async::RankedGuard gate;
};

// What the release needs of the record, copied while marking it.
struct Removal {
  std::string upload_id;
  std::string partial_path;
  std::shared_ptr<platform::OpenFile> partial_file;
  std::shared_ptr<async::Semaphore> chunk_gate;
  std::string transfer_id;
  std::uint64_t offset = 0;
};

// The expiry sweep may have marked the record since the owner check; then
// it has released everything already, and this cancel must not again.
asio::awaitable<std::optional<Removal>> mark_removed(const UploadRecordHandle& record) {
  auto guard = co_await record->lock();
  auto& data = *guard;
  if (data.removed) co_return std::nullopt;
  data.removed = true;
  data.cancel_flag->store(true);
  co_return Removal{.upload_id = data.upload_id,
                    .partial_path = data.partial_path,
                    .partial_file = data.partial_file,
                    .chunk_gate = data.chunk_gate,
                    .transfer_id = data.transfer_id,
                    .offset = data.offset};
}

[[nodiscard]] asio::awaitable<CancelResult> cancel_in_task(CancelTask& task) {
  auto& service = *task.context.service;
  auto removal = co_await mark_removed(task.record);
  if (!removal) co_return std::unexpected(errors::upload_not_found);
  co_await service::unregister_upload(service, removal->upload_id, task.record);
  const auto executor = co_await asio::this_coro::executor;
  service::discard_upload_task(executor, task.context.blocking_pool,
                               service::PartialDiscard{.partial_path = std::move(removal->partial_path),
                                                       .chunk_gate = std::move(removal->chunk_gate),
                                                       .partial_file = std::move(removal->partial_file),
                                                       .upload_io_permits = service.limits.upload_io_permits});
  service::release_inbox_reservation(service, removal->offset);
  co_await service::update_transfer(service, removal->transfer_id, removal->offset, service::TransferState::cancelled);
  co_return CancelResult{};
}

[[nodiscard]] asio::awaitable<CancelResult> run_cancel_upload(CancelTask task) {
  auto result = co_await cancel_in_task(task);
  task.gate.unlock();
  co_return result;
}

}  // namespace

asio::awaitable<CancelResult> cancel_upload(UploadContext context, service::SessionRecord session,
                                            std::string upload_id) {
  auto& service = *context.service;
  auto gate = co_await service.finalize_gate.lock();
  auto owned = co_await owned_upload_or_error(service, std::move(upload_id), session.id);
  if (!owned) co_return std::unexpected(owned.error());

  CancelTask task{.context = context, .record = std::move(*owned), .gate = std::move(gate)};
  const auto executor = co_await asio::this_coro::executor;
  auto outcome = co_await run_on_its_own(executor, run_cancel_upload(std::move(task)));
  // The release cannot fail; a task that ended without an answer has
  // nothing more to tell the phone than that the upload is gone.
  if (!outcome) co_return CancelResult{};
  co_return std::move(*outcome);
}

}  // namespace mirn::api
