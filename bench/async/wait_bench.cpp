// What a queued wait costs on the waiting primitives: eight coroutines take
// turns on one AsyncMutex (then on a Semaphore of one unit), each holding it
// across a post, so that nearly every take waits in the queue. Prints, per
// round, the time and the heap allocations per take; then the medians.
//
//   mirn_wait_bench [rounds] [takes per coroutine] [threads]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/async_mutex.h"
#include "async/semaphore.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace asio = boost::asio;
using mirn::async::AsyncMutex;
using mirn::async::Semaphore;

constexpr int kCoroutines = 8;

asio::awaitable<void> take_mutex_turns(AsyncMutex& mutex, int takes) {
  const auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < takes; ++i) {
    auto guard = co_await mutex.lock();
    co_await asio::post(executor, asio::use_awaitable);
    guard.unlock();
  }
}

asio::awaitable<void> take_permit_turns(std::shared_ptr<Semaphore> semaphore, int takes) {
  const auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < takes; ++i) {
    auto permit = co_await semaphore->acquire();
    co_await asio::post(executor, asio::use_awaitable);
    permit.reset();
  }
}

struct Round {
  double nanoseconds_per_take;
  double allocations_per_take;
};

Round run_round(const std::function<asio::awaitable<void>(int)>& turns, int takes, int threads) {
  asio::io_context io{threads};
  for (int i = 0; i < kCoroutines; ++i) asio::co_spawn(io, turns(takes), asio::detached);
  const auto allocated_before = allocations.load();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> runners;
    for (int i = 1; i < threads; ++i) runners.emplace_back([&io] { io.run(); });
    io.run();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double total = static_cast<double>(takes) * kCoroutines;
  return {std::chrono::duration<double, std::nano>(elapsed).count() / total,
          static_cast<double>(allocations.load() - allocated_before) / total};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void bench(const char* name, const std::function<asio::awaitable<void>(int)>& turns, int rounds, int takes,
           int threads) {
  std::vector<double> times;
  std::vector<double> allocs;
  run_round(turns, takes / 10 + 1, threads);  // untimed
  for (int r = 0; r < rounds; ++r) {
    const Round round = run_round(turns, takes, threads);
    std::printf("%-10s round %d: %8.1f ns/take %6.2f allocations/take\n", name, r + 1, round.nanoseconds_per_take,
                round.allocations_per_take);
    times.push_back(round.nanoseconds_per_take);
    allocs.push_back(round.allocations_per_take);
  }
  std::printf("%-10s median:  %8.1f ns/take %6.2f allocations/take (%d coroutines, %d threads)\n", name, median(times),
              median(allocs), kCoroutines, threads);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int takes = argc > 2 ? std::atoi(argv[2]) : 20'000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (rounds < 1 || takes < 1 || threads < 1) {
    std::fprintf(stderr, "usage: mirn_wait_bench [rounds] [takes per coroutine] [threads]\n");
    return 2;
  }
  AsyncMutex mutex;
  bench(
      "mutex", [&](int count) { return take_mutex_turns(mutex, count); }, rounds, takes, threads);
  auto semaphore = Semaphore::create(1);
  bench(
      "semaphore", [&](int count) { return take_permit_turns(semaphore, count); }, rounds, takes, threads);
  return 0;
}
