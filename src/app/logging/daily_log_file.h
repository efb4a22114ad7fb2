#pragma once

// The log files: one per UTC day, "mirn.log.YYYY-MM-DD", appended to. Used
// only by the writer thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/logging/line_queue.h"
#include "platform/unique_fd.h"

namespace mirn::app {

inline constexpr std::string_view kLogFilePrefix = "mirn.log.";

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // A line that cannot be written is lost; the next one is tried again.
  virtual void write(const QueuedLine& line) = 0;
};

class DailyLogFile final : public LogOutput {
 public:
  explicit DailyLogFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;
  ~DailyLogFile() override = default;

  // Opens (or creates) the file of `day`; false when it cannot.
  bool open(std::string_view day);
  // A line the disk cut short (it is full) is ended with a line break
  // before the next line of its file, so that two events never share one;
  // also when the cut line was left by an earlier run of the program.
  void write(const QueuedLine& line) override;

 private:
  void close();
  // Writes what the file takes of `text`; gives how much that was. A failed
  // write closes the file, to be opened anew for the next line: it may have
  // been removed, or the disk may have room again.
  std::size_t write_some(std::string_view text);

  std::filesystem::path folder_;
  std::string day_;
  platform::UniqueFd file_;
  // The day whose file ends in a line cut short; empty when none does.
  std::string unfinished_day_;
};

}  // namespace mirn::app
