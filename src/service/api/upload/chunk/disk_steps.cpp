#include "service/api/upload/chunk/disk_steps.h"

#include "common/saturating.h"
#include "service/api/common/upload_limits.h"

namespace mirn::api {
namespace {

bool folders_still_safe(const UploadFolders& folders, const platform::OpenFile& partial_file) {
  if (!folders.work) return false;
  if (!anchored_folders_unchanged(folders)) return false;
  return shares::verify_opened_in_share(*folders.work, partial_file).has_value();
}

bool reserve_stays_free(const UploadFolders& folders, std::uint64_t chunk_length) {
  if (!folders.inbox_path) return false;
  auto free = folders.free_space(*folders.inbox_path);
  return free && *free >= saturating_add(chunk_length, upload_limits::disk_reserve);
}

}  // namespace

std::optional<ChunkWriteOutcome> check_before_chunk(const UploadFolders& folders,
                                                    const platform::OpenFile& partial_file, std::uint64_t chunk_length,
                                                    const std::atomic<bool>& cancel_flag) {
  if (cancel_flag.load()) return ChunkWriteOutcome::cancelled;
  if (!folders_still_safe(folders, partial_file)) return ChunkWriteOutcome::failed;
  if (!reserve_stays_free(folders, chunk_length)) return ChunkWriteOutcome::failed;
  return std::nullopt;
}

std::optional<ChunkWriteOutcome> write_chunk_piece(const platform::OpenFile& partial_file, std::uint64_t offset,
                                                   std::span<const std::byte> piece,
                                                   const std::atomic<bool>& cancel_flag) {
  // A cancel that comes while the chunk arrives stops it at the next piece.
  if (cancel_flag.load()) return ChunkWriteOutcome::cancelled;
  if (!partial_file.write_all_at(offset, piece)) return ChunkWriteOutcome::failed;
  // The disk starts on this piece while the next one arrives, so that the
  // flush after the last piece waits only for the tail. Only a head start:
  // the flush alone makes the chunk durable, so a refusal here changes
  // nothing.
  (void)partial_file.start_write_back(offset, piece.size());
  return std::nullopt;
}

// The data and the file's size, which reading it back needs, reach the
// disk; the file's times, which nothing reads back, may follow later.
ChunkWriteOutcome flush_chunk(const platform::OpenFile& partial_file, const std::atomic<bool>& cancel_flag) {
  if (!partial_file.sync_data()) return ChunkWriteOutcome::failed;
  if (cancel_flag.load()) return ChunkWriteOutcome::cancelled;
  return ChunkWriteOutcome::written;
}

void cut_back_chunk(const platform::OpenFile& partial_file, std::uint64_t offset) {
  (void)partial_file.truncate(offset);
}

}  // namespace mirn::api
