#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/fs/open_file.h"
#include "service/api/upload/upload_folders.h"

namespace mirn::api {

enum class ChunkWriteOutcome {
  cancelled,  // the upload was cancelled before or during the write
  failed,     // any other stop: a folder changed, no space, a write or flush error
  written,    // every byte written and flushed to the disk
};

// The steps of writing one chunk at `offset` of the partial file, each
// blocking, run in the blocking pool as the chunk arrives: the checks
// before its first byte (the folders are unchanged, the file still lies in
// the work folder, the disk keeps its reserve afterwards), its pieces, the
// flush. A stop in any of them leaves the cut back to the caller
// (cut_back_chunk), so that a refused chunk leaves no bytes behind.

// Before the first byte of a chunk of `chunk_length` bytes: the stop, or
// none when the write may begin.
std::optional<ChunkWriteOutcome> check_before_chunk(const UploadFolders& folders,
                                                    const platform::OpenFile& partial_file, std::uint64_t chunk_length,
                                                    const std::atomic<bool>& cancel_flag);

// One piece at `offset`, whose write-back to the disk then begins: the
// stop, or none.
std::optional<ChunkWriteOutcome> write_chunk_piece(const platform::OpenFile& partial_file, std::uint64_t offset,
                                                   std::span<const std::byte> piece,
                                                   const std::atomic<bool>& cancel_flag);

// After the last piece: flushes the file's data and size; `written` unless it failed or the
// upload was cancelled meanwhile.
ChunkWriteOutcome flush_chunk(const platform::OpenFile& partial_file, const std::atomic<bool>& cancel_flag);

// Sets the file's end back to the chunk's `offset`; a failure is ignored,
// since the next chunk at the record's offset overwrites what stayed.
void cut_back_chunk(const platform::OpenFile& partial_file, std::uint64_t offset);

}  // namespace mirn::api
