#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/watch.h"
#include "service/api/download/read_queue.h"

namespace mirn::api {

// Watches a running download for the two events that end it from outside:
// a change of its lease's cancel channel (true, or the sender gone) stops
// `reads` as "cancelled", the expiry of `lifetime` as "expired". It runs
// on `executor` (the body's, which also owns the timer) until one of them
// happens; the body ends the watch early by cancelling the timer.
void start_stop_watch(const boost::asio::any_io_executor& executor, async::WatchReceiver<bool> cancel,
                      std::shared_ptr<boost::asio::steady_timer> lifetime, std::weak_ptr<ReadQueue> reads);

}  // namespace mirn::api
