#pragma once

// The process's log: lines are filtered and formatted on the raising thread,
// queued (bounded, dropping new lines when full) and written by one writer
// thread to the file of their UTC day.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/logging/daily_log_file.h"
#include "app/logging/line_queue.h"
#include "app/logging/log_filter.h"
#include "common/clock.h"
#include "common/log.h"

namespace spdlog {
class formatter;
}

namespace mirn::app {

inline constexpr std::size_t kLogQueueCapacity = 128'000;

class LogPipeline final : public log::Collector {
 public:
  LogPipeline(LogFilter filter, std::shared_ptr<const Clock> clock, std::unique_ptr<LogOutput> output,
              std::size_t capacity = kLogQueueCapacity);
  LogPipeline(const LogPipeline&) = delete;
  LogPipeline& operator=(const LogPipeline&) = delete;
  // Writes what is queued, then ends the writer thread.
  ~LogPipeline() override;

  void accept(const spdlog::details::log_msg& message) override;

  bool flush_within(std::chrono::milliseconds bound) override;

 private:
  void run_writer();

  const LogFilter filter_;
  const std::shared_ptr<const Clock> clock_;
  std::unique_ptr<LogOutput> output_;
  LineQueue queue_;

  // spdlog's formatter caches the last time it formatted: one user at a time.
  std::mutex format_lock_;
  std::unique_ptr<spdlog::formatter> formatter_;

  std::mutex progress_lock_;
  std::condition_variable progress_;
  std::size_t queued_ = 0;
  std::size_t written_ = 0;

  std::thread writer_;
};

// "YYYY-MM-DD" of the UTC day of `time`.
std::string utc_day(WallTime time);

}  // namespace mirn::app
