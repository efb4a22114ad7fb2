#include "service/state/service_state.h"

#include <algorithm>
#include <chrono>

#include "common/ids.h"
#include "common/rfc3339.h"
#include "domain/shares/inbox_work_folder.h"
#include "service/state/service_state_texts.h"
#include "service/state/work_folder_setup.h"

namespace mirn::service {

namespace {

struct Anchors {
  std::optional<shares::ShareAnchor> download;
  std::optional<shares::ShareAnchor> inbox;
  std::optional<shares::ShareAnchor> work_folder;
};

[[nodiscard]] std::expected<std::optional<shares::ShareAnchor>, std::string> anchor_if_present(
    const std::optional<std::string>& folder) {
  if (!folder) return std::optional<shares::ShareAnchor>{};
  auto anchor = shares::anchor_share_folder(*folder);
  if (!anchor) return std::unexpected(anchor.error());
  return std::optional<shares::ShareAnchor>(std::move(*anchor));
}

// In this order: the download share, the inbox, the work folder.
[[nodiscard]] std::expected<Anchors, std::string> anchor_shares(const std::optional<std::string>& download_root,
                                                                const std::optional<std::string>& upload_inbox,
                                                                const std::optional<std::string>& work_folder) {
  Anchors anchors;
  auto download = anchor_if_present(download_root);
  if (!download) return std::unexpected(download.error());
  anchors.download = std::move(*download);
  auto inbox = anchor_if_present(upload_inbox);
  if (!inbox) return std::unexpected(inbox.error());
  anchors.inbox = std::move(*inbox);
  auto work = anchor_if_present(work_folder);
  if (!work) return std::unexpected(work.error());
  anchors.work_folder = std::move(*work);
  return anchors;
}

}  // namespace

ServiceState::ServiceState(ServiceStateInputs inputs)
    : settings(std::move(inputs.settings)),
      observer(std::move(inputs.observer)),
      clock(std::move(inputs.clock)),
      service_id(std::move(inputs.service_id)),
      adapter(std::move(inputs.adapter)),
      started_at(format_rfc3339(clock->wall_now())),
      download_root(std::move(inputs.download_root)),
      upload_inbox(std::move(inputs.upload_inbox)),
      work_folder(std::move(inputs.work_folder)),
      download_anchor(std::move(inputs.download_anchor)),
      inbox_anchor(std::move(inputs.inbox_anchor)),
      work_folder_anchor(std::move(inputs.work_folder_anchor)),
      work_folder_lock(std::move(inputs.work_folder_lock)),
      auth_attempts(lock_ranks::auth_attempts, AuthAttempts::fresh(clock->monotonic_now())),
      access_code(lock_ranks::access_code, std::move(inputs.access_code)),
      inbox_usage(lock_ranks::inbox_usage,
                  InboxUsage{.stored_bytes = inputs.inbox_stored_bytes, .stored_files = inputs.inbox_stored_files}),
      last_activity(clock->monotonic_now()) {}

[[nodiscard]] std::expected<std::shared_ptr<ServiceState>, ServiceStateError> create_service_state(
    ServiceStartRequest request) {
  std::optional<std::string> work_folder;
  std::unique_ptr<platform::FileLock> work_folder_lock;
  if (request.upload_inbox) {
    auto prepared = set_up_work_folder(*request.upload_inbox);
    if (!prepared) return std::unexpected(ServiceStateError{ServiceStateFailure::work_folder, prepared.error()});
    work_folder = std::move(prepared->path);
    work_folder_lock = std::move(prepared->lock);
  }

  auto anchors = anchor_shares(request.download_root, request.upload_inbox, work_folder);
  if (!anchors) return std::unexpected(ServiceStateError{ServiceStateFailure::share_anchor, anchors.error()});

  std::optional<std::string_view> inbox;
  if (request.upload_inbox) inbox = *request.upload_inbox;
  auto counted = shares::count_inbox_entries(inbox);
  if (!counted) return std::unexpected(ServiceStateError{ServiceStateFailure::inbox_count, counted.error()});

  ServiceStateInputs inputs{
      .settings = std::move(request.settings),
      .observer = std::move(request.observer),
      .clock = std::move(request.clock),
      .adapter = std::move(request.adapter),
      .service_id = new_uuid_v4(),
      .access_code = draw_access_code(),
      .download_root = std::move(request.download_root),
      .upload_inbox = std::move(request.upload_inbox),
      .work_folder = std::move(work_folder),
      .download_anchor = std::move(anchors->download),
      .inbox_anchor = std::move(anchors->inbox),
      .work_folder_anchor = std::move(anchors->work_folder),
      .work_folder_lock = std::move(work_folder_lock),
      .inbox_stored_bytes = counted->bytes,
      .inbox_stored_files = counted->files,
  };
  return std::make_shared<ServiceState>(std::move(inputs));
}

std::string service_url(const network::NetworkAdapter& adapter, std::uint16_t port) {
  return "http://" + network::ipv4_to_text(adapter.address) + ":" + std::to_string(port) + "/";
}

boost::asio::awaitable<ServiceStatus> service_status_snapshot(ServiceState& service) {
  const MonotonicTime now = service.clock->monotonic_now();
  ServiceStatus status;
  {
    auto sessions = co_await service.sessions.lock();
    status.sessions = collect_live_sessions(*sessions, now);
  }
  status.transfers = co_await journal_snapshot(service);
  status.active_transfers = static_cast<std::uint64_t>(
      std::count_if(status.transfers.begin(), status.transfers.end(),
                    [](const TransferRecord& record) { return record.state == TransferState::active; }));
  status.service_id = service.service_id;
  status.url = service_url(service.adapter, service.settings.port);
  status.access_code = current_access_code(service);
  status.started_at = service.started_at;
  status.state = ServiceRunState::running;
  co_return status;
}

CompletedUpload new_completed_upload(const Clock& clock, std::string upload_id, std::string final_name,
                                     std::string name, std::string client_token, std::uint64_t total_bytes,
                                     std::uint64_t last_modified, boost::asio::ip::address client_address) {
  return CompletedUpload{std::move(upload_id),  std::move(final_name), std::move(name), std::move(client_token),
                         clock.monotonic_now(), total_bytes,           last_modified,   std::move(client_address)};
}

std::optional<CompletedUpload> copy_completed_upload(const CompletedUpload* entry) {
  if (!entry) return std::nullopt;
  return *entry;
}

}  // namespace mirn::service
