#pragma once

// The whole state of one running transfer service, shared by reference
// count among the run loop, the connections, the handlers, the desktop
// commands and the blocking jobs. Every start makes a new one.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/guarded.h"
#include "async/watch.h"
#include "common/clock.h"
#include "domain/settings/effective_settings.h"
#include "domain/shares/share_anchor.h"
#include "network/network_adapter.h"
#include "platform/fs/file_lock.h"
#include "service/state/access_code.h"
#include "service/state/download_lease.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/limits.h"
#include "service/state/service_lock_ranks.h"
#include "service/state/service_observer.h"
#include "service/state/service_state_error.h"
#include "service/state/session_record.h"
#include "service/state/stop_reason.h"
#include "service/state/upload_record.h"

namespace mirn::service {

class DirectoryCursor;
using CursorMap = std::unordered_map<std::string, std::shared_ptr<DirectoryCursor>>;

// What a ServiceState is built from: the start inputs and the values that
// `create_service_state` prepared (folders, anchors, counts, id, code).
struct ServiceStateInputs {
  settings::EffectiveSettings settings;
  std::shared_ptr<ServiceObserver> observer;  // none: nothing is reported
  std::shared_ptr<const Clock> clock;
  network::NetworkAdapter adapter;
  std::string service_id;
  std::string access_code;
  std::optional<std::string> download_root;
  std::optional<std::string> upload_inbox;
  std::optional<std::string> work_folder;
  std::optional<shares::ShareAnchor> download_anchor;
  std::optional<shares::ShareAnchor> inbox_anchor;
  std::optional<shares::ShareAnchor> work_folder_anchor;
  std::unique_ptr<platform::FileLock> work_folder_lock;
  std::uint64_t inbox_stored_bytes = 0;
  std::uint64_t inbox_stored_files = 0;
};

struct ServiceState {
  explicit ServiceState(ServiceStateInputs inputs);
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // Start inputs and identity; never change.
  const settings::EffectiveSettings settings;
  const std::shared_ptr<ServiceObserver> observer;
  const std::shared_ptr<const Clock> clock;
  const std::string service_id;
  const network::NetworkAdapter adapter;
  const std::string started_at;
  const std::optional<std::string> download_root;
  const std::optional<std::string> upload_inbox;
  const std::optional<std::string> work_folder;
  const std::optional<shares::ShareAnchor> download_anchor;
  const std::optional<shares::ShareAnchor> inbox_anchor;
  const std::optional<shares::ShareAnchor> work_folder_anchor;
  // Held from the creation to the final clean-up (finish_service_state):
  // the work folder is this service's alone meanwhile.
  const std::unique_ptr<platform::FileLock> work_folder_lock;

  // Access control. Every store below is reached only through its lock;
  // service_lock_ranks.h gives the order they are taken in.
  async::BlockingGuarded<AuthAttempts> auth_attempts;
  async::BlockingGuarded<std::string> access_code;
  async::AsyncGuarded<SessionMap> sessions{lock_ranks::sessions};

  // Stores. A record's lock may be held while `uploads` is taken, never the
  // reverse.
  async::AsyncGuarded<UploadRegistryMap> uploads{lock_ranks::uploads};
  async::AsyncGuarded<CompletedUploadMap> completed_uploads{lock_ranks::completed_uploads};
  async::AsyncGuarded<CursorMap> cursors{lock_ranks::cursors};
  async::AsyncGuarded<DownloadMap> downloads{lock_ranks::downloads};
  async::AsyncGuarded<std::vector<TransferRecord>> journal{lock_ranks::journal};
  async::AsyncGuarded<TransferProgressMap> transfer_progress{lock_ranks::transfer_progress};
  // Rings when a transfer's update is held back by the journal's throttle,
  // so that the announcer of held-back updates wakes for it.
  async::WatchSender<MonotonicTime> held_back_updates{async::make_watch(MonotonicTime{}).first};
  async::BlockingGuarded<InboxUsage> inbox_usage;
  async::BlockingGuarded<std::optional<StopReason>> stop_reason{lock_ranks::stop_reason};
  // The monotonic instant of the last phone activity; plain atomic stores
  // and loads. Not wall time: a step of the system clock (the time service
  // corrects it after boot) must neither end nor stretch an idle time.
  std::atomic<MonotonicTime> last_activity;

  ServiceLimits limits;
  // Guards no data: held by every step that removes an incomplete upload or
  // moves a finished one into the inbox.
  async::RankedMutex finalize_gate{lock_ranks::finalize_gate};
};

struct ServiceStartRequest {
  settings::EffectiveSettings settings;
  std::shared_ptr<ServiceObserver> observer;
  std::shared_ptr<const Clock> clock;
  network::NetworkAdapter adapter;
  std::optional<std::string> download_root;  // canonical; none when downloads are off
  std::optional<std::string> upload_inbox;   // canonical; none when uploads are off
};

// Prepares the work folder, anchors the shares, counts the inbox, draws the
// service id and the access code. Blocking: run it in the blocking pool.
[[nodiscard]] std::expected<std::shared_ptr<ServiceState>, ServiceStateError> create_service_state(
    ServiceStartRequest request);

enum class ServiceRunState { stopped, starting, running, stopping, error };

struct ServiceStatus {
  ServiceRunState state = ServiceRunState::stopped;
  std::optional<std::string> service_id;
  std::optional<std::string> url;
  std::optional<std::string> access_code;
  std::optional<std::string> started_at;
  std::uint64_t active_transfers = 0;
  std::vector<SessionView> sessions;
  std::vector<TransferRecord> transfers;
  std::optional<std::string> error;

  bool operator==(const ServiceStatus&) const = default;
};

// "http://a.b.c.d:port/"
std::string service_url(const network::NetworkAdapter& adapter, std::uint16_t port);

// The status of the running service: live sessions only, the whole journal.
boost::asio::awaitable<ServiceStatus> service_status_snapshot(ServiceState& service);

}  // namespace mirn::service
