#pragma once

// The checks every chunk goes through, however its body arrives, before
// any byte of it is written: those of the request, then those of the
// upload under its record's lock, then the inbox byte budget. What passed
// is a CheckedChunk, which the chunk's task holds until its commit
// (commit_chunk.h).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "platform/fs/open_file.h"
#include "service/api/common/api_error.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/api/upload/upload_context.h"
#include "service/state/inbox_usage.h"
#include "service/state/limits.h"
#include "service/state/upload_permits.h"
#include "service/state/upload_record.h"

namespace mirn::api {

// A chunk as its request announces it, before its body is looked at.
struct ChunkAnnouncement {
  std::string upload_id;                // the path segment, decoded
  std::optional<std::uint64_t> offset;  // the parsed "upload-offset" header
  std::uint64_t length = 0;             // of the body
  service::UploadChunkPermit permit;    // taken by the request guard
  UploadRecordHandle record;            // found, owned, by the request guard
};

// What the write needs of the record, copied under its lock.
struct ChunkPlan {
  std::shared_ptr<platform::OpenFile> partial_file;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::string upload_id;
  std::string transfer_id;
  std::uint64_t offset = 0;
  std::uint64_t new_offset = 0;
};

// A chunk that passed its checks, with everything it took; held by the
// chunk's task until it ends. Members are declared so that they go in the
// order chunk permit, byte reservation. The upload work permits are not
// among them: each blocking job of the chunk takes them for its own disk
// work only, for the client's address.
struct CheckedChunk {
  UploadRecordHandle record;
  ChunkPlan plan;
  boost::asio::ip::address client;
  std::optional<service::InboxByteReservation> reservation;
  service::UploadChunkPermit permit;
};

// The length the upload's next chunk must have: the rest of the upload, at
// most a chunk's size; 0 for an upload that is whole.
[[nodiscard]] std::uint64_t next_chunk_length(const service::UploadRecordData& data);

// In this order: EMPTY_CHUNK, CHUNK_TOO_LARGE, OFFSET_MISSING, the session
// re-check, the record under its lock (removed, finalizing,
// OFFSET_MISMATCH, SIZE_EXCEEDED, CHUNK_SIZE_INVALID), the inbox byte
// budget. A refusal changes nothing and gives back what it took.
[[nodiscard]] boost::asio::awaitable<std::expected<CheckedChunk, ApiError>> check_chunk(UploadContext context,
                                                                                        service::SessionRecord session,
                                                                                        boost::asio::ip::address peer,
                                                                                        ChunkAnnouncement announcement);

}  // namespace mirn::api
