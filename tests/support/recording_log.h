#pragma once

// The test program's process-wide log collector: records every line raised
// through the named loggers, so tests can check what was (not) logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace mirn::testing {

struct RecordedLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

class RecordingLog final : public log::Collector {
 public:
  void accept(const spdlog::details::log_msg& message) override {
    std::lock_guard guard(lock_);
    lines_.push_back({std::string(message.logger_name.data(), message.logger_name.size()), message.level,
                      std::string(message.payload.data(), message.payload.size())});
  }
  std::vector<RecordedLine> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lock_;
  std::vector<RecordedLine> lines_;
};

// Installed on first use; a test program installs nothing else.
inline RecordingLog& recording_log() {
  static auto* installed = [] {
    auto log = std::make_shared<RecordingLog>();
    log::install_collector(log);
    return new std::shared_ptr<RecordingLog>(log);
  }();
  return **installed;
}

}  // namespace mirn::testing
