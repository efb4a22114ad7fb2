#pragma once

// Ending incomplete uploads from the service's side: a session's uploads
// when the session ends, and all of them when the service stops. Lock
// order: `finalize_gate`, then `uploads` for a snapshot, then one record
// and, under it, `uploads` again for the removal.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/semaphore.h"
#include "platform/fs/open_file.h"
#include "service/state/service_state.h"
#include "service/state/upload_registry.h"

namespace mirn::service {

// What the discard of one removed upload's partial file needs.
struct PartialDiscard {
  std::string partial_path;
  std::shared_ptr<async::Semaphore> chunk_gate;
  std::shared_ptr<platform::OpenFile> partial_file;
  std::shared_ptr<async::Semaphore> upload_io_permits;
};

// What ending one upload needs of its record, copied under the record's lock.
struct EndedUpload {
  PartialDiscard discard;
  std::string transfer_id;
  std::uint64_t offset = 0;
};

// Called under the record's lock (`held`): marks the upload removed and
// cancelled, takes it out of the registry (only if the registry still
// holds this record) and copies what its end needs.
boost::asio::awaitable<EndedUpload> end_locked_upload(ServiceState& service, const std::string& upload_id,
                                                      const std::shared_ptr<UploadRecord>& record,
                                                      const UploadRecordAccess& held);

// What a discard does when a semaphore it waits for is closed.
enum class WhenClosed {
  give_up,         // the service is stopping; the stop's own release deletes the file
  discard_anyway,  // that release itself: no request competes for the pool any more
};

// Waits for the upload's chunk gate (a chunk still being written ends
// first), then for one upload-work permit, then deletes the file through its
// handle on `blocking_pool`. The outcome is ignored.
boost::asio::awaitable<void> discard_partial_when_free(boost::asio::any_io_executor blocking_pool, PartialDiscard job,
                                                       WhenClosed when_closed);

// The discard as a task of its own on `executor`, giving up on a closed
// semaphore. Nobody waits for it.
void discard_upload_task(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking_pool,
                         PartialDiscard job);

// Ends every incomplete upload of the session (all of them when none is
// given) as "cancelled": marks it removed and cancelled, takes it out of the
// registry, hands its partial file to `on_removed`, gives back its inbox
// reservation and writes the journal. Holds `finalize_gate` throughout. An
// upload that another path has already removed is left to that path.
boost::asio::awaitable<void> remove_uploads(ServiceState& service, std::optional<std::string> session_id,
                                            std::function<void(PartialDiscard)> on_removed);

// `remove_uploads` with each partial file discarded by `discard_upload_task`.
boost::asio::awaitable<void> remove_session_uploads(ServiceState& service, std::optional<std::string> session_id,
                                                    boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
