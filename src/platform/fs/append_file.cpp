#include "platform/fs/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::platform {

std::expected<UniqueFd, std::error_code> open_for_appending(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  UniqueFd fd(::open(system_path->c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return fd;
}

std::expected<void, ShortWrite> append_all(const UniqueFd& file, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto rest = bytes.subspan(done);
    const ssize_t written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(ShortWrite{done, last_system_error()});
    if (written == 0) return std::unexpected(ShortWrite{done, std::make_error_code(std::errc::io_error)});
    done += static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<bool, std::error_code> ends_inside_line(const UniqueFd& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return false;
  char last = '\n';
  for (;;) {
    const ssize_t got = ::pread(file.get(), &last, 1, info.st_size - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_system_error());
    return got == 1 && last != '\n';
  }
}

}  // namespace mirn::platform
