#include "service/state/inbox_usage.h"

#include <optional>
#include <string_view>

#include "common/saturating.h"
#include "domain/shares/inbox_work_folder.h"
#include "service/state/service_state.h"
#include "service/state/service_state_texts.h"

namespace mirn::service {

namespace {

template <class Change>
auto with_usage(ServiceState& service, Change&& change) {
  auto usage = service.inbox_usage.lock_or_fatal(texts::kInboxUsageLockPoisoned);
  return change(*usage);
}

}  // namespace

bool reserve_inbox_file(InboxUsage& usage, std::uint64_t max_files) noexcept {
  const std::uint64_t need = saturating_add(saturating_add(usage.stored_files, usage.reserved_files), 1);
  if (need > max_files) return false;
  usage.reserved_files = saturating_add(usage.reserved_files, 1);
  return true;
}

bool reserve_inbox_bytes(InboxUsage& usage, std::uint64_t bytes, std::uint64_t max_bytes) noexcept {
  const std::uint64_t need = saturating_add(saturating_add(usage.stored_bytes, usage.reserved_bytes), bytes);
  if (need > max_bytes) return false;
  usage.reserved_bytes = saturating_add(usage.reserved_bytes, bytes);
  return true;
}

void give_back_inbox_bytes(InboxUsage& usage, std::uint64_t bytes) noexcept {
  usage.reserved_bytes = saturating_sub(usage.reserved_bytes, bytes);
}

void give_back_inbox_file(InboxUsage& usage, std::uint64_t bytes) noexcept {
  usage.reserved_files = saturating_sub(usage.reserved_files, 1);
  usage.reserved_bytes = saturating_sub(usage.reserved_bytes, bytes);
}

void commit_inbox_file(InboxUsage& usage, std::uint64_t bytes) noexcept {
  give_back_inbox_file(usage, bytes);
  usage.stored_files = saturating_add(usage.stored_files, 1);
  usage.stored_bytes = saturating_add(usage.stored_bytes, bytes);
}

std::expected<void, std::string> refresh_inbox_usage(ServiceState& service) {
  std::optional<std::string_view> inbox;
  if (service.upload_inbox) inbox = *service.upload_inbox;
  auto counted = shares::count_inbox_entries(inbox);
  if (!counted) return std::unexpected(counted.error());
  with_usage(service, [&](InboxUsage& usage) {
    usage.stored_bytes = counted->bytes;
    usage.stored_files = counted->files;
  });
  return {};
}

bool check_inbox_files(ServiceState& service) {
  const std::uint64_t max_files = service.settings.max_inbox_files;
  return with_usage(service, [&](InboxUsage& usage) { return reserve_inbox_file(usage, max_files); });
}

bool check_inbox_bytes(ServiceState& service, std::uint64_t bytes) {
  const std::uint64_t max_bytes = service.settings.max_inbox_bytes;
  return with_usage(service, [&](InboxUsage& usage) { return reserve_inbox_bytes(usage, bytes, max_bytes); });
}

void release_inbox_bytes(ServiceState& service, std::uint64_t bytes) {
  with_usage(service, [&](InboxUsage& usage) { give_back_inbox_bytes(usage, bytes); });
}

void release_inbox_reservation(ServiceState& service, std::uint64_t bytes) {
  with_usage(service, [&](InboxUsage& usage) { give_back_inbox_file(usage, bytes); });
}

void commit_inbox_usage(ServiceState& service, std::uint64_t bytes) {
  with_usage(service, [&](InboxUsage& usage) { commit_inbox_file(usage, bytes); });
}

InboxFileReservation::~InboxFileReservation() {
  if (service_ && !committed_) release_inbox_reservation(*service_, 0);
}

InboxByteReservation::~InboxByteReservation() {
  if (service_ && !kept_) release_inbox_bytes(*service_, bytes_);
}

[[nodiscard]] std::expected<InboxFileReservation, InboxLimit> inbox_file_limit_error(
    std::shared_ptr<ServiceState> service) {
  if (!check_inbox_files(*service)) return std::unexpected(InboxLimit::files);
  return InboxFileReservation(std::move(service));
}

[[nodiscard]] std::expected<InboxByteReservation, InboxLimit> inbox_byte_limit_error(
    std::shared_ptr<ServiceState> service, std::uint64_t bytes) {
  if (!check_inbox_bytes(*service, bytes)) return std::unexpected(InboxLimit::bytes);
  return InboxByteReservation(std::move(service), bytes);
}

}  // namespace mirn::service
