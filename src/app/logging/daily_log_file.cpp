#include "app/logging/daily_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirn::app {

DailyLogFile::~DailyLogFile() { close(); }

void DailyLogFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  day_.clear();
}

bool DailyLogFile::open(std::string_view day) {
  if (fd_ >= 0 && day_ == day) return true;
  close();
  auto path = folder_ / (std::string(kLogFilePrefix) + std::string(day));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  day_ = day;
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
  std::size_t done = 0;
  while (done < text.size()) {
    auto written = ::write(fd_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      close();
      return done;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

}  // namespace mirn::app
