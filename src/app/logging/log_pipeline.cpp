#include "app/logging/log_pipeline.h"

#include <ctime>
#include <utility>

#include <spdlog/pattern_formatter.h>

namespace mirn::app {
namespace {

// RFC 3339 UTC time with microseconds, level, target, then the message with
// its name=value fields. No colour markers.
constexpr const char* kLinePattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v";

}  // namespace

std::string utc_day(WallTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

LogPipeline::LogPipeline(LogFilter filter, std::shared_ptr<const Clock> clock, std::unique_ptr<LogOutput> output,
                         std::size_t capacity)
    : filter_(std::move(filter)),
      clock_(std::move(clock)),
      output_(std::move(output)),
      queue_(capacity),
      formatter_(std::make_unique<spdlog::pattern_formatter>(kLinePattern, spdlog::pattern_time_type::utc,
                                                             std::string("\n"))) {
  writer_ = std::thread([this] { run_writer(); });
}

LogPipeline::~LogPipeline() {
  queue_.close();
  if (writer_.joinable()) writer_.join();
}

void LogPipeline::accept(const spdlog::details::log_msg& message) {
  std::string_view target(message.logger_name.data(), message.logger_name.size());
  if (!filter_.allows(target, message.level)) return;
  spdlog::details::log_msg stamped = message;
  stamped.time = clock_->wall_now();
  QueuedLine line{utc_day(stamped.time), {}};
  {
    spdlog::memory_buf_t buffer;
    std::lock_guard guard(format_lock_);
    formatter_->format(stamped, buffer);
    line.text.assign(buffer.data(), buffer.size());
  }
  std::lock_guard guard(progress_lock_);
  if (queue_.try_push(std::move(line))) ++queued_;
}

bool LogPipeline::flush_within(std::chrono::milliseconds bound) {
  std::unique_lock guard(progress_lock_);
  auto target = queued_;
  return progress_.wait_for(guard, bound, [&] { return written_ >= target; });
}

void LogPipeline::run_writer() {
  while (true) {
    auto lines = queue_.take_all();
    if (lines.empty()) return;
    for (const auto& line : lines) output_->write(line);
    {
      std::lock_guard guard(progress_lock_);
      written_ += lines.size();
    }
    progress_.notify_all();
  }
}

}  // namespace mirn::app
