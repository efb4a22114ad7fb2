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
  std::string_view rest = line.text;
  while (!rest.empty()) {
    auto written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Reopen for the next line: the file may have been removed or the
      // disk may have room again.
      close();
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace mirn::app
