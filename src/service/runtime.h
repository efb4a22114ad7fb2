#pragma once

// The shared asynchronous runtime of the program: one io_context run by a
// few threads, and the blocking pool for file, netlink and D-Bus work.
// Created once and passed by reference; it outlives every service it runs.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace mirn::service {

enum class RuntimeEnd {
  finished,   // every io thread and pool thread has ended
  abandoned,  // the bound passed first: something still runs and ends with the process
};

struct RuntimeSize {
  unsigned io_threads = 4;
  unsigned blocking_threads = 4;
};

class Runtime {
 public:
  explicit Runtime(RuntimeSize size = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down when that has not happened yet, and waits for it without a bound.
  ~Runtime();

  boost::asio::any_io_executor executor() const;
  boost::asio::any_io_executor blocking_pool() const;

  // Ends the io threads first (nothing new is resumed), then joins the pool,
  // so no pool job outlives the runtime. Idempotent. Must not be called from
  // one of the runtime's own threads, which cannot join themselves.
  void shutdown();

  // The same shutdown, waited for at most `bound`. After `abandoned` the
  // shutdown goes on by itself; the runtime must then not be destroyed (its
  // destructor would wait for the job that holds it up): the caller ends
  // the process instead.
  [[nodiscard]] RuntimeEnd shutdown_within(std::chrono::milliseconds bound);

 private:
  void begin_shutdown();

  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace mirn::service
