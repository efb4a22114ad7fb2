#include "service/state/upload_registry.h"

namespace mirn::service {

namespace asio = boost::asio;

namespace {

void erase_if_same(UploadRegistryMap& registry, const std::string& upload_id, const UploadRecordHandle& record) {
  const auto it = registry.find(upload_id);
  if (it != registry.end() && it->second == record) registry.erase(it);
}

}  // namespace

asio::awaitable<UploadRecordHandle> registered_upload(ServiceState& service, std::string upload_id) {
  auto registry = co_await service.uploads.lock();
  const auto it = registry->find(upload_id);
  if (it == registry->end()) co_return nullptr;
  co_return it->second;
}

[[nodiscard]] asio::awaitable<std::expected<UploadRecordHandle, UploadLookupError>> find_owned_upload(
    ServiceState& service, std::string upload_id, std::string session_id) {
  auto record = co_await registered_upload(service, std::move(upload_id));
  if (!record) co_return std::unexpected(UploadLookupError::not_found);
  auto data = co_await record->lock();
  if (data->removed) co_return std::unexpected(UploadLookupError::not_found);
  if (data->session_id != session_id) co_return std::unexpected(UploadLookupError::owner_mismatch);
  co_return record;
}

asio::awaitable<UploadRegistrySnapshot> snapshot_upload_registry(ServiceState& service) {
  auto registry = co_await service.uploads.lock();
  co_return UploadRegistrySnapshot(registry->begin(), registry->end());
}

asio::awaitable<void> register_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record) {
  auto registry = co_await service.uploads.lock();
  registry->insert_or_assign(std::move(upload_id), std::move(record));
}

asio::awaitable<void> unregister_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record) {
  auto registry = co_await service.uploads.lock();
  erase_if_same(*registry, upload_id, record);
}

asio::awaitable<void> unregister_upload(ServiceState& service, std::string upload_id, UploadRecordHandle record,
                                        const UploadRecordAccess& held) {
  auto registry = co_await service.uploads.lock_after(held);
  erase_if_same(*registry, upload_id, record);
}

asio::awaitable<void> forget_upload(ServiceState& service, std::string upload_id) {
  auto registry = co_await service.uploads.lock();
  registry->erase(upload_id);
}

}  // namespace mirn::service
