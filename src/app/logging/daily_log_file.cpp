#include "app/logging/daily_log_file.h"

#include <span>

#include "platform/fs/append_file.h"

namespace mirn::app {

void DailyLogFile::close() {
  file_.reset();
  day_.clear();
}

bool DailyLogFile::open(std::string_view day) {
  if (file_.valid() && day_ == day) return true;
  close();
  auto path = folder_ / (std::string(kLogFilePrefix) + std::string(day));
  auto opened = platform::open_for_appending(path.native());
  if (!opened) return false;
  file_ = std::move(*opened);
  day_ = day;
  // The file tells whether its last line was cut: also one that an earlier
  // run of the program left unfinished. When it cannot tell, what this run
  // knows holds.
  auto cut = platform::ends_inside_line(file_);
  if (cut && *cut) unfinished_day_ = day_;
  if (cut && !*cut && unfinished_day_ == day_) unfinished_day_.clear();
  return true;
}

void DailyLogFile::write(const QueuedLine& line) {
  if (!open(line.day)) return;
  if (unfinished_day_ == line.day) {
    if (write_some("\n") == 0) return;
    unfinished_day_.clear();
  }
  const std::size_t written = write_some(line.text);
  if (written > 0 && written < line.text.size()) unfinished_day_ = line.day;
}

std::size_t DailyLogFile::write_some(std::string_view text) {
  auto appended = platform::append_all(file_, std::as_bytes(std::span(text)));
  if (appended) return text.size();
  close();
  return appended.error().written;
}

}  // namespace mirn::app
