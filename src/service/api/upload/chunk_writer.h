#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/fs_open_file.h"
#include "service/api/upload/upload_folders.h"

namespace mirn::api {

enum class ChunkWriteOutcome {
  cancelled,  // the upload was cancelled before or during the write
  failed,     // any other stop: a folder changed, no space, a write or flush error
  written,    // every byte written and flushed to the disk
};

// Writes one chunk at `offset` of the partial file and flushes it, after
// proving that the folders are unchanged, that the file still lies in the
// work folder and that the disk keeps its reserve afterwards. Any stop cuts
// the file back to `offset`, so a refused chunk leaves no bytes behind.
// Blocking: runs in the blocking pool.
ChunkWriteOutcome write_chunk_at(const UploadFolders& folders, const platform::OpenFile& partial_file,
                                 std::uint64_t offset, std::span<const std::byte> chunk,
                                 const std::atomic<bool>& cancel_flag);

}  // namespace mirn::api
