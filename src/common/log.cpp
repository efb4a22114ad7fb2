#include "common/log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace mirn::log {
namespace {

// Every named logger has this one sink; it hands each line to the
// installed collector without taking a lock of its own.
class CollectorSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& message) override {
    auto collector = collector_.load();
    if (collector) collector->accept(message);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  bool flush_within(std::chrono::milliseconds bound) {
    auto collector = collector_.load();
    return !collector || collector->flush_within(bound);
  }

  bool install(std::shared_ptr<Collector> collector) {
    std::shared_ptr<Collector> none;
    return collector_.compare_exchange_strong(none, std::move(collector));
  }

 private:
  std::atomic<std::shared_ptr<Collector>> collector_;
};

// The process-wide logging destination: spdlog's own registry is global as
// well, and one program has one log.
struct Loggers {
  std::shared_ptr<CollectorSink> sink = std::make_shared<CollectorSink>();
  std::mutex lock;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
};

Loggers& loggers() {
  static Loggers* instance = new Loggers();  // never destroyed: lines may come during exit
  return *instance;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  auto& all = loggers();
  std::lock_guard guard(all.lock);
  auto found = all.by_target.find(target);
  if (found != all.by_target.end()) return *found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), all.sink);
  // The collector filters; the logger passes everything on.
  created->set_level(spdlog::level::trace);
  created->flush_on(spdlog::level::off);
  auto& stored = all.by_target[std::string(target)];
  stored = std::move(created);
  return *stored;
}

bool install_collector(std::shared_ptr<Collector> collector) {
  if (!collector) return false;
  return loggers().sink->install(std::move(collector));
}

void log_line(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
  logger(target).log(level, "{}", message);
}

bool flush_within(std::chrono::milliseconds bound) { return loggers().sink->flush_within(bound); }

}  // namespace mirn::log
