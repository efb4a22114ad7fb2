#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/chunk_buffers.h"
#include "service/api/upload/upload_folders.h"
#include "service/state/limits.h"
#include "service/state/service_state.h"

namespace mirn::api {

// Asks the session store again whether the caller's session still stands
// (not logged out, revoked or expired since the request began).
using SessionRecheck =
    std::function<boost::asio::awaitable<std::expected<void, ApiError>>(const service::SessionRecord& session)>;

// What every upload handler works with: the running service, the blocking
// pool for file work, the free-space probe, the session re-check and the
// memory kept for the pieces of chunk bodies written while they arrive.
struct UploadContext {
  std::shared_ptr<service::ServiceState> service;
  boost::asio::any_io_executor blocking_pool;
  SessionRecheck session_still_valid;
  FreeSpaceProbe free_space = system_free_space();
  std::shared_ptr<ChunkBuffers> piece_buffers = std::make_shared<ChunkBuffers>(
      service::limit_sizes::chunk_writes * upload_limits::chunk_pieces_held, upload_limits::chunk_piece_size);
};

// The service's folders as the file jobs check them.
UploadFolders upload_folders_of(const UploadContext& context);

}  // namespace mirn::api
