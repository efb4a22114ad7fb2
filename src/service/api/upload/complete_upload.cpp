#include "service/api/upload/complete_upload.h"

#include <optional>

#include <boost/asio/this_coro.hpp>

#include "async/blocking_call.h"
#include "domain/shares/final_name_commit.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/run_on_its_own.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/completed_uploads.h"
#include "service/api/upload/finalize_partial_file.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/limits.h"
#include "service/state/sessions/completed_upload_store.h"
#include "service/state/upload_permits.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using NameResult = std::expected<std::string, ApiError>;

struct FinalizeTask {
  UploadContext context;
  std::string upload_id;
  UploadRecordHandle record;
  // The client's upload work permits for the task's disk work.
  std::optional<service::UploadIoPermits> disk_work_permits;
  // The upload's chunk permit, which keeps every chunk out while the file
  // moves.
  service::UploadChunkPermit chunk_permit;
};

// What the move needs of the record, copied under its lock.
struct FinalizePlan {
  shares::ShareAnchor work_folder;
  shares::ShareAnchor inbox;
  std::string name;
  std::string held_name;
  std::shared_ptr<platform::OpenFile> partial_file;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::uint64_t total_bytes = 0;
  std::string transfer_id;
  std::string client_token;
  std::uint64_t last_modified = 0;
  boost::asio::ip::address client_address;
};

[[nodiscard]] std::expected<FinalizePlan, ApiError> plan_finalize(const service::ServiceState& service,
                                                                  const service::UploadRecordData& data) {
  if (data.removed) return std::unexpected(ApiError(errors::upload_not_found));
  if (data.offset != data.total_bytes) return std::unexpected(ApiError(errors::upload_incomplete));
  if (!service.upload_inbox) return std::unexpected(ApiError(errors::upload_disabled));
  if (!service.inbox_anchor || !service.work_folder_anchor)
    return std::unexpected(ApiError(errors::upload_root_changed));
  return FinalizePlan{.work_folder = *service.work_folder_anchor,
                      .inbox = *service.inbox_anchor,
                      .name = data.name,
                      .held_name = data.held_name,
                      .partial_file = data.partial_file,
                      .cancel_flag = data.cancel_flag,
                      .total_bytes = data.total_bytes,
                      .transfer_id = data.transfer_id,
                      .client_token = data.client_token,
                      .last_modified = data.last_modified,
                      .client_address = data.client_address};
}

// The moved file leaves the inbox again through its handle; the work
// permits go with the removal.
asio::awaitable<void> drop_moved_file(FinalizeTask& task, std::shared_ptr<platform::OpenFile> file) {
  auto job = [file = std::move(file),
              permits = std::move(task.disk_work_permits)]() mutable -> std::expected<void, std::error_code> {
    auto removed = shares::delete_open_file(*file);
    permits.reset();
    file.reset();
    return removed;
  };
  auto ignored = co_await async::run_blocking(task.context.blocking_pool, std::move(job),
                                              std::make_error_code(std::errc::operation_canceled));
  (void)ignored;
}

[[nodiscard]] asio::awaitable<NameResult> finalize_in_task(FinalizeTask& task) {
  auto& service = *task.context.service;
  std::optional<FinalizePlan> plan;
  {
    auto guard = co_await task.record->lock();
    auto planned = plan_finalize(service, *guard);
    if (!planned) co_return std::unexpected(planned.error());
    plan = std::move(*planned);
  }

  auto job = [plan = *plan]() {
    return finalize_partial_file(plan.work_folder, plan.inbox, plan.held_name, *plan.partial_file, *plan.cancel_flag,
                                 plan.total_bytes);
  };
  auto moving = async::run_blocking(task.context.blocking_pool, std::move(job), ApiError(errors::finalize_failed));
  auto final_path = co_await std::move(moving);
  if (!final_path) co_return std::unexpected(final_path.error());
  auto final_name = final_name_of(*final_path);

  auto gate = co_await service.finalize_gate.lock();
  const auto registered = co_await registered_upload(service, task.upload_id);
  if (plan->cancel_flag->load() || registered != task.record) {
    gate.unlock();
    co_await drop_moved_file(task, plan->partial_file);
    co_return std::unexpected(errors::upload_cancelled);
  }
  co_await service::forget_upload(service, task.upload_id);
  service::commit_inbox_usage(service, plan->total_bytes);
  gate.unlock();

  auto entry = service::new_completed_upload(*service.clock, task.upload_id, final_name, plan->name, plan->client_token,
                                             plan->total_bytes, plan->last_modified, plan->client_address);
  co_await remember_completed_upload(service, std::move(entry));
  co_await service::update_transfer(service, plan->transfer_id, plan->total_bytes, service::TransferState::complete);
  task.disk_work_permits.reset();
  co_return final_name;
}

asio::awaitable<void> clear_finalizing(const UploadRecordHandle& record) {
  auto guard = co_await record->lock();
  guard->finalizing = false;
}

[[nodiscard]] asio::awaitable<NameResult> run_finalize_upload(FinalizeTask task) {
  auto result = co_await finalize_in_task(task);
  if (!result) {
    co_await clear_finalizing(task.record);
  }
  task.disk_work_permits.reset();
  task.chunk_permit.reset();
  co_return result;
}

// The checks of the admission, under the record lock: ready to move, and
// no chunk of it in flight.
[[nodiscard]] asio::awaitable<std::expected<service::UploadChunkPermit, ApiError>> admit_completion(
    service::ServiceState& service, const UploadRecordHandle& record) {
  auto guard = co_await record->lock();
  const auto& data = *guard;
  if (data.removed) co_return std::unexpected(errors::upload_not_found);
  if (data.offset != data.total_bytes) co_return std::unexpected(errors::upload_incomplete);
  if (data.finalizing) co_return std::unexpected(errors::upload_finalizing);
  auto pair = service::acquire_upload_chunk_permit(service, data);
  if (!pair) co_return std::unexpected(errors::upload_chunk_busy_completing);
  co_return std::make_shared<const service::ChunkPermitPair>(std::move(*pair));
}

asio::awaitable<void> mark_finalizing(const UploadRecordHandle& record) {
  auto guard = co_await record->lock();
  guard->finalizing = true;
}

}  // namespace

asio::awaitable<NameResult> complete_upload(UploadContext context, service::SessionRecord session,
                                            asio::ip::address peer, std::string upload_id) {
  auto& service = *context.service;
  auto completed = co_await service::find_completed_upload(service, upload_id, peer);
  if (completed) co_return completed->final_name;

  // The work permits before the gate, for the reason creation takes them
  // so: the finalize task takes the gate while it holds its permits.
  auto permits = co_await service::wait_for_upload_io_permits(service, peer, upload_limits::upload_io_wait_limit);
  if (!permits) co_return std::unexpected(errors::upload_io_busy);
  auto gate = co_await service.finalize_gate.lock();
  auto valid = co_await context.session_still_valid(session);
  if (!valid) co_return std::unexpected(valid.error());
  auto owned = co_await owned_upload_or_error(service, upload_id, session.id);
  if (!owned) co_return std::unexpected(owned.error());
  const auto record = std::move(*owned);
  auto permit = co_await admit_completion(service, record);
  if (!permit) co_return std::unexpected(permit.error());
  co_await mark_finalizing(record);
  gate.unlock();

  FinalizeTask task{.context = context,
                    .upload_id = std::move(upload_id),
                    .record = record,
                    .disk_work_permits = std::move(permits),
                    .chunk_permit = std::move(*permit)};
  const auto executor = co_await asio::this_coro::executor;
  auto outcome = co_await run_on_its_own(executor, run_finalize_upload(std::move(task)));
  if (outcome) co_return std::move(*outcome);
  co_await clear_finalizing(record);
  co_return std::unexpected(errors::finalize_failed);
}

}  // namespace mirn::api
