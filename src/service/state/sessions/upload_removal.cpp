#include "service/state/sessions/upload_removal.h"

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/blocking_call.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/upload_permits.h"

namespace mirn::service {

namespace asio = boost::asio;

namespace {

using RecordHandle = std::shared_ptr<UploadRecord>;

// Under the record's lock: marks it, takes it out of the registry and
// copies what its release needs; none when it is not this session's or was
// already removed by someone else, who then releases it.
asio::awaitable<std::optional<EndedUpload>> mark_and_unregister(ServiceState& service, const std::string& upload_id,
                                                                const RecordHandle& record,
                                                                const std::optional<std::string>& session_id) {
  auto held = co_await record->lock();
  if (session_id && held->session_id != *session_id) co_return std::nullopt;
  if (held->removed) co_return std::nullopt;
  auto ended = co_await end_locked_upload(service, upload_id, record, held);
  co_return ended;
}

asio::awaitable<std::optional<async::Permit>> wait_for_unit(std::shared_ptr<async::Semaphore> semaphore,
                                                            WhenClosed when_closed) {
  auto permit = co_await semaphore->acquire();
  if (permit || when_closed == WhenClosed::give_up) co_return permit;
  // The stop's release still deletes the file; a unit of its own stands in
  // for the closed limit.
  co_return async::Semaphore::create(1)->try_acquire();
}

}  // namespace

asio::awaitable<EndedUpload> end_locked_upload(ServiceState& service, const std::string& upload_id,
                                               const RecordHandle& record, const UploadRecordAccess& held) {
  UploadRecordData& data = *held;
  data.removed = true;
  data.cancel_flag->store(true);
  co_await unregister_upload(service, upload_id, record, held);
  co_return EndedUpload{
      .discard = {data.partial_path, data.chunk_gate, data.partial_file, service.limits.upload_io_permits},
      .transfer_id = data.transfer_id,
      .offset = data.offset};
}

asio::awaitable<void> discard_partial_when_free(asio::any_io_executor blocking_pool, PartialDiscard job,
                                                WhenClosed when_closed) {
  auto gate_permit = co_await wait_for_unit(job.chunk_gate, when_closed);
  if (!gate_permit) co_return;
  auto io_permit = co_await wait_for_unit(job.upload_io_permits, when_closed);
  if (!io_permit) co_return;
  auto discard = [path = std::move(job.partial_path), gate = std::move(*gate_permit), io = std::move(*io_permit),
                  file = std::move(job.partial_file)]() mutable {
    return discard_partial_file(std::move(path), std::move(gate), std::move(io), std::move(file));
  };
  auto ignored = co_await async::run_blocking(blocking_pool, std::move(discard),
                                              std::make_error_code(std::errc::operation_canceled));
  (void)ignored;
}

void discard_upload_task(asio::any_io_executor executor, asio::any_io_executor blocking_pool, PartialDiscard job) {
  asio::co_spawn(std::move(executor),
                 discard_partial_when_free(std::move(blocking_pool), std::move(job), WhenClosed::give_up),
                 asio::detached);
}

asio::awaitable<void> remove_uploads(ServiceState& service, std::optional<std::string> session_id,
                                     std::function<void(PartialDiscard)> on_removed) {
  auto gate = co_await service.finalize_gate.lock();
  const auto snapshot = co_await snapshot_upload_registry(service);
  for (const auto& [upload_id, record] : snapshot) {
    auto removed = co_await mark_and_unregister(service, upload_id, record, session_id);
    if (!removed) continue;
    on_removed(std::move(removed->discard));
    release_inbox_reservation(service, removed->offset);
    co_await update_transfer(service, removed->transfer_id, removed->offset, TransferState::cancelled);
  }
  gate.unlock();
}

asio::awaitable<void> remove_session_uploads(ServiceState& service, std::optional<std::string> session_id,
                                             asio::any_io_executor blocking_pool) {
  const auto executor = co_await asio::this_coro::executor;
  const auto start_discard = [executor, blocking_pool](PartialDiscard job) {
    discard_upload_task(executor, blocking_pool, std::move(job));
  };
  co_await remove_uploads(service, std::move(session_id), start_discard);
}

}  // namespace mirn::service
