#pragma once

// The operations on the registry of incomplete uploads. Each takes the
// registry's lock for its own step only; a record found here is locked
// again by the caller for its own decisions.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/state/service_state.h"
#include "service/state/upload_record.h"

namespace mirn::service {

using UploadRecordHandle = std::shared_ptr<UploadRecord>;
using UploadRegistrySnapshot = std::vector<std::pair<std::string, UploadRecordHandle>>;

enum class UploadLookupError { not_found, owner_mismatch };

// The registry's entry for `upload_id` (byte-exact), or none.
boost::asio::awaitable<UploadRecordHandle> registered_upload(ServiceState& service, std::string upload_id);

// The registered upload `upload_id` of session `session_id`: not_found when
// unknown or removed, owner_mismatch for another session's upload. The
// registry is unlocked before the record is locked.
[[nodiscard]] boost::asio::awaitable<std::expected<UploadRecordHandle, UploadLookupError>> find_owned_upload(
    ServiceState& service, std::string upload_id, std::string session_id);

// Every entry, in the registry's order, copied under its lock.
boost::asio::awaitable<UploadRegistrySnapshot> snapshot_upload_registry(ServiceState& service);

// Adds or replaces the entry for `upload_id`.
boost::asio::awaitable<void> register_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record);

// Takes `upload_id` out of the registry only while it still names `record`.
// The second form is for a caller that holds the record's lock (`held`).
boost::asio::awaitable<void> unregister_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record);
boost::asio::awaitable<void> unregister_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record,
                                               const UploadRecordAccess& held);

// Takes `upload_id` out of the registry, whatever it names.
boost::asio::awaitable<void> forget_upload(ServiceState& service, std::string upload_id);

}  // namespace mirn::service
