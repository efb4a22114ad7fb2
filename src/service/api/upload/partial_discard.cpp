#include "service/api/upload/partial_discard.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async/blocking_call.h"
#include "service/state/upload_permits.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> run_partial_discard(asio::any_io_executor blocking_pool, std::string partial_path,
                                          std::shared_ptr<async::Semaphore> chunk_gate,
                                          std::shared_ptr<async::Semaphore> upload_io_permits,
                                          std::shared_ptr<platform::OpenFile> partial_file) {
  auto gate_permit = co_await chunk_gate->acquire();
  if (!gate_permit) co_return;
  auto io_permit = co_await upload_io_permits->acquire();
  if (!io_permit) co_return;
  auto job = [path = std::move(partial_path), gate = std::move(*gate_permit), io = std::move(*io_permit),
              file = std::move(partial_file)]() mutable {
    return service::discard_partial_file(std::move(path), std::move(gate), std::move(io), std::move(file));
  };
  auto discarding =
      async::run_blocking(std::move(blocking_pool), std::move(job), std::make_error_code(std::errc::operation_canceled));
  auto ignored = co_await std::move(discarding);
  (void)ignored;
}

}  // namespace

void spawn_partial_discard(asio::any_io_executor executor, asio::any_io_executor blocking_pool,
                           std::string partial_path, std::shared_ptr<async::Semaphore> chunk_gate,
                           std::shared_ptr<async::Semaphore> upload_io_permits,
                           std::shared_ptr<platform::OpenFile> partial_file) {
  asio::co_spawn(std::move(executor),
                 run_partial_discard(std::move(blocking_pool), std::move(partial_path), std::move(chunk_gate),
                                     std::move(upload_io_permits), std::move(partial_file)),
                 asio::detached);
}

}  // namespace mirn::api
