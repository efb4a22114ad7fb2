#pragma once

// The chunk permit of one upload and the discard of an ended upload's
// partial file.

#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "async/semaphore.h"
#include "platform/fs/open_file.h"
#include "service/state/upload_record.h"

namespace mirn::service {

struct ServiceState;

// One of the service-wide chunk permits, then the upload's own chunk gate.
struct ChunkPermitPair {
  async::Permit chunk_write;
  async::Permit chunk_gate;
};

// Shared by the request and the chunk task; both permits return with the
// last holder.
using UploadChunkPermit = std::shared_ptr<const ChunkPermitPair>;

// Which limit refused a chunk permit.
enum class ChunkPermitScope { global, upload };

// Never waits. `record` is the upload's data as seen under its lock.
[[nodiscard]] std::expected<ChunkPermitPair, ChunkPermitScope> acquire_upload_chunk_permit(
    ServiceState& service, const UploadRecordData& record);

// Blocking job: removes the partial file through its handle (wherever it
// lies now), then gives back the work permit and the chunk-gate permit, in
// that order, then drops its file reference and the path.
[[nodiscard]] std::expected<void, std::error_code> discard_partial_file(
    std::string partial_path, async::Permit chunk_gate_permit, async::Permit upload_io_permit,
    std::shared_ptr<platform::OpenFile> partial_file);

}  // namespace mirn::service
