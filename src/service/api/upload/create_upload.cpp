#include "service/api/upload/create_upload.h"

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "async/blocking_call.h"
#include "common/ids.h"
#include "domain/shares/final_name_commit.h"
#include "domain/shares/inbox_work_folder.h"
#include "domain/shares/upload_names.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/run_on_its_own.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/client_token.h"
#include "service/api/upload/completed_uploads.h"
#include "service/api/upload/prepare_partial_upload.h"
#include "service/api/upload/upload_status.h"
#include "service/state/address_key.h"
#include "service/state/journal.h"
#include "service/state/limits.h"
#include "service/state/upload_registry.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using CreateResult = std::expected<UploadStatus, ApiError>;

// What the handler hands its task; the task owns the held gate and permits.
struct CreateTask {
  UploadContext context;
  service::SessionRecord session;
  std::string client_token;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t last_modified = 0;
  async::RankedGuard gate;
  std::optional<service::UploadIoPermits> permits;
};

UploadStatus status_of(const service::UploadRecordData& record, const std::string& service_id) {
  return {.upload_id = record.upload_id,
          .offset = record.offset,
          .total_bytes = record.total_bytes,
          .service_id = service_id,
          .last_modified = record.last_modified};
}

asio::awaitable<std::vector<std::shared_ptr<service::UploadRecord>>> copy_registry(service::ServiceState& service) {
  const auto snapshot = co_await service::snapshot_upload_registry(service);
  std::vector<std::shared_ptr<service::UploadRecord>> records;
  records.reserve(snapshot.size());
  for (const auto& [id, record] : snapshot) records.push_back(record);
  co_return records;
}

// A resumable upload of the same file by the same session, or the number of
// other incomplete uploads from the session's address.
struct RegistryScan {
  std::optional<UploadStatus> resume;
  std::size_t same_address = 0;
};

asio::awaitable<RegistryScan> scan_registry(const CreateTask& task,
                                            const std::vector<std::shared_ptr<service::UploadRecord>>& records) {
  RegistryScan scan;
  for (const auto& record : records) {
    auto guard = co_await record->lock();
    const auto& data = *guard;
    if (data.removed) continue;
    if (data.session_id == task.session.id && data.client_token == task.client_token && data.name == task.name &&
        data.total_bytes == task.size && data.last_modified == task.last_modified) {
      scan.resume = status_of(data, task.context.service->service_id);
      co_return scan;
    }
    if (service::AddressKeyEqual{}(data.client_address, task.session.client_address)) ++scan.same_address;
  }
  co_return scan;
}

// Removes a partial file that was made for a session that ended meanwhile.
asio::awaitable<void> discard_new_partial(const UploadContext& context, std::shared_ptr<platform::OpenFile> file) {
  auto job = [file = std::move(file)]() mutable -> std::expected<void, std::error_code> {
    auto removed = shares::delete_open_file(*file);
    file.reset();
    return removed;
  };
  auto ignored = co_await async::run_blocking(context.blocking_pool, std::move(job),
                                              std::make_error_code(std::errc::operation_canceled));
  (void)ignored;
}

service::UploadRecordData new_record(const CreateTask& task, std::string upload_id, PreparedPartial& prepared) {
  const auto now = task.context.service->clock->monotonic_now();
  service::UploadRecordData data;
  data.upload_id = std::move(upload_id);
  data.session_id = task.session.id;
  data.name = task.name;
  data.held_name = std::move(prepared.held_name);
  data.client_token = task.client_token;
  data.partial_path = prepared.file->path();
  data.transfer_id = new_uuid_v4();
  data.created_at = now;
  data.last_progress_at = now;
  data.partial_file = prepared.file;
  data.total_bytes = task.size;
  data.last_modified = task.last_modified;
  data.client_address = task.session.client_address;
  return data;
}

[[nodiscard]] asio::awaitable<CreateResult> create_in_task(CreateTask& task) {
  auto& service = *task.context.service;
  auto valid = co_await task.context.session_still_valid(task.session);
  if (!valid) co_return std::unexpected(valid.error());

  const auto records = co_await copy_registry(service);
  if (records.size() >= upload_limits::max_registered_uploads) co_return std::unexpected(errors::too_many_uploads);
  const auto scan = co_await scan_registry(task, records);
  if (scan.resume) co_return *scan.resume;
  if (scan.same_address >= upload_limits::max_uploads_per_address) {
    co_return std::unexpected(errors::upload_client_limit);
  }

  auto upload_id = new_uuid_v4();
  if (!service.work_folder) co_return std::unexpected(errors::partial_dir_failed);
  auto partial_name = upload_id + std::string(shares::kPartialFileExtension);

  auto job = [folders = upload_folders_of(task.context), service = task.context.service, partial_name,
              name = task.name] { return prepare_partial_upload(folders, service, partial_name, name); };
  auto preparation =
      async::run_blocking(task.context.blocking_pool, std::move(job), ApiError(errors::upload_prepare_failed));
  auto prepared = co_await std::move(preparation);
  if (!prepared) co_return std::unexpected(prepared.error());

  auto still_valid = co_await task.context.session_still_valid(task.session);
  if (!still_valid) {
    co_await discard_new_partial(task.context, std::move(prepared->file));
    co_return std::unexpected(still_valid.error());  // the slot goes back with `prepared`
  }

  auto data = new_record(task, upload_id, *prepared);
  const auto transfer_id = data.transfer_id;
  auto record = std::make_shared<service::UploadRecord>(std::move(data));
  co_await service::register_upload(service, upload_id, record);
  prepared->slot.commit();

  co_await service::start_transfer(service, transfer_id, task.session.id, service::TransferDirection::upload, task.name,
                                   task.size);
  co_return UploadStatus{.upload_id = upload_id,
                         .offset = 0,
                         .total_bytes = task.size,
                         .service_id = service.service_id,
                         .last_modified = task.last_modified};
}

// Holds the finalize gate and the work permits to its very end.
[[nodiscard]] asio::awaitable<CreateResult> run_create_upload(CreateTask task) {
  auto result = co_await create_in_task(task);
  task.permits.reset();
  task.gate.unlock();
  co_return result;
}

}  // namespace

asio::awaitable<CreateResult> create_upload(UploadContext context, service::SessionRecord session,
                                            asio::ip::address peer, CreateUploadRequest request) {
  auto& service = *context.service;
  if (!service.upload_inbox) co_return std::unexpected(errors::upload_disabled);
  const auto& limit = service.settings.max_upload_bytes;
  if (limit && request.size > *limit) co_return std::unexpected(errors::file_too_large);
  auto name = shares::sanitize_upload_name(*service.upload_inbox, request.name);
  if (!name) co_return std::unexpected(errors::name_invalid(name.error()));
  auto token = resolve_client_token(request.client_token);
  if (!token) co_return std::unexpected(token.error());

  auto completed = co_await find_completed_file(service, *token, *name, request.size, request.last_modified);
  if (completed) co_return completed_upload_status(*completed, service);

  // The work permits before the gate, waiting for them as a chunk's piece
  // does: a finalize task holds its permits when it takes the gate, so
  // nothing may wait for permits while it holds the gate.
  auto permits = co_await service::wait_for_upload_io_permits(service, peer, upload_limits::upload_io_wait_limit);
  if (!permits) co_return std::unexpected(errors::upload_io_busy);
  auto gate = co_await service.finalize_gate.lock();

  CreateTask task{.context = context,
                  .session = std::move(session),
                  .client_token = std::move(*token),
                  .name = std::move(*name),
                  .size = request.size,
                  .last_modified = request.last_modified,
                  .gate = std::move(gate),
                  .permits = std::move(permits)};
  const auto executor = co_await asio::this_coro::executor;
  auto outcome = co_await run_on_its_own(executor, run_create_upload(std::move(task)));
  if (!outcome) co_return std::unexpected(errors::upload_prepare_failed);
  co_return std::move(*outcome);
}

}  // namespace mirn::api
