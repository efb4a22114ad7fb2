#pragma once

// The upload stores: incomplete uploads (each record under its own
// asynchronous lock) and finished uploads remembered for repeated requests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "async/guarded.h"
#include "async/semaphore.h"
#include "common/clock.h"
#include "platform/fs/open_file.h"
#include "service/state/service_lock_ranks.h"

namespace mirn::service {

struct UploadRecordData {
  std::string upload_id;
  std::string session_id;
  std::string name;
  // The form of `name` whose final names the inbox's drive holds, found
  // when the upload was created; the commit lands the file under it.
  std::string held_name;
  std::string client_token;
  std::string partial_path;
  std::string transfer_id;
  MonotonicTime created_at;
  MonotonicTime last_progress_at;
  // Set under the record lock; read by the chunk writer and the finalize
  // job without it.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<async::Semaphore> chunk_gate = async::Semaphore::create(1);
  std::shared_ptr<platform::OpenFile> partial_file;
  std::uint64_t total_bytes = 0;
  std::uint64_t offset = 0;
  std::uint64_t last_modified = 0;
  boost::asio::ip::address client_address;
  bool removed = false;
  bool finalizing = false;
};

// One incomplete upload, shared by the registry and every operation working
// on it. Its data is reached only through its lock; blocking jobs work on
// copies of the shared handles inside it.
class UploadRecord : public async::AsyncGuarded<UploadRecordData> {
 public:
  explicit UploadRecord(UploadRecordData initial) : AsyncGuarded(lock_ranks::upload_record, std::move(initial)) {}
};

using UploadRecordAccess = UploadRecord::Access;

using UploadRegistryMap = std::unordered_map<std::string, std::shared_ptr<UploadRecord>>;

struct CompletedUpload {
  std::string upload_id;
  std::string final_name;
  std::string name;
  std::string client_token;
  MonotonicTime completed_at;
  std::uint64_t total_bytes = 0;
  std::uint64_t last_modified = 0;
  boost::asio::ip::address client_address;

  bool operator==(const CompletedUpload&) const = default;
};

using CompletedUploadMap = std::unordered_map<std::string, CompletedUpload>;

CompletedUpload new_completed_upload(const Clock& clock, std::string upload_id, std::string final_name,
                                     std::string name, std::string client_token, std::uint64_t total_bytes,
                                     std::uint64_t last_modified, boost::asio::ip::address client_address);

std::optional<CompletedUpload> copy_completed_upload(const CompletedUpload* entry);

}  // namespace mirn::service
