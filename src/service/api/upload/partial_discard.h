#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "async/semaphore.h"
#include "platform/fs_open_file.h"

namespace mirn::api {

// Deletes a removed upload's partial file in a task of its own that nobody
// awaits: it waits for the upload's chunk gate (a running chunk write or
// finalization ends first), then for one blocking upload work permit, then
// removes the file through its handle in the blocking pool. A closed
// semaphore (the service is stopping) ends it without deleting anything.
void spawn_partial_discard(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking_pool,
                           std::string partial_path, std::shared_ptr<async::Semaphore> chunk_gate,
                           std::shared_ptr<async::Semaphore> upload_io_permits,
                           std::shared_ptr<platform::OpenFile> partial_file);

}  // namespace mirn::api
