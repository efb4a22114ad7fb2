#include "service/api/download/download_stop_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> watch(async::WatchReceiver<bool> cancel, std::shared_ptr<asio::steady_timer> lifetime,
                            std::weak_ptr<ReadQueue> reads) {
  auto woken = co_await (cancel.changed() || lifetime->async_wait(asio::as_tuple(asio::use_awaitable)));
  if (woken.index() == 1 && std::get<0>(std::get<1>(woken))) co_return;  // the body ended and called it off
  const DownloadEnd reason = woken.index() == 0 ? DownloadEnd::cancelled : DownloadEnd::expired;
  if (auto live = reads.lock()) live->stop(reason);
}

}  // namespace

void start_stop_watch(const asio::any_io_executor& executor, async::WatchReceiver<bool> cancel,
                      std::shared_ptr<asio::steady_timer> lifetime, std::weak_ptr<ReadQueue> reads) {
  asio::co_spawn(executor, watch(std::move(cancel), std::move(lifetime), std::move(reads)), asio::detached);
}

}  // namespace mirn::api
