#include "service/state/upload_permits.h"

#include "domain/shares/final_name_commit.h"
#include "service/state/service_state.h"

namespace mirn::service {

std::expected<ChunkPermitPair, ChunkPermitScope> acquire_upload_chunk_permit(ServiceState& service,
                                                                             const UploadRecordData& record) {
  auto chunk_write = service.limits.chunk_write_permits->try_acquire();
  if (!chunk_write) return std::unexpected(ChunkPermitScope::global);
  auto chunk_gate = record.chunk_gate->try_acquire();
  if (!chunk_gate) return std::unexpected(ChunkPermitScope::upload);  // the service-wide permit returns here
  return ChunkPermitPair{std::move(*chunk_write), std::move(*chunk_gate)};
}

std::expected<void, std::error_code> discard_partial_file(std::string partial_path, async::Permit chunk_gate_permit,
                                                          async::Permit upload_io_permit,
                                                          std::shared_ptr<platform::OpenFile> partial_file) {
  std::expected<void, std::error_code> outcome;
  if (partial_file) outcome = shares::delete_open_file(*partial_file);
  upload_io_permit.release();
  chunk_gate_permit.release();
  partial_file.reset();
  partial_path.clear();
  return outcome;
}

}  // namespace mirn::service
