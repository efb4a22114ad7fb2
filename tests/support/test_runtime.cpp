#include "support/test_runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace mirn::testing {

TestRuntime::TestRuntime(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestRuntime::~TestRuntime() { finish(); }

void TestRuntime::finish() {
  work_.reset();
  threads_.clear();
}

void TestRuntime::stop() {
  work_.reset();
  io_.stop();
  threads_.clear();
}

void TestRuntime::run_to_end(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
}

}  // namespace mirn::testing
