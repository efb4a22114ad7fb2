#include "domain/shares/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/ids.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

constexpr std::string_view kProbeContent = "test";

std::error_code write_probe_file(const std::string& path) {
  // Created exclusively: the random name is never taken, and a planted link
  // must not redirect the write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::last_system_error();
  ssize_t written = ::write(fd, kProbeContent.data(), kProbeContent.size());
  std::error_code error;
  if (written < 0)
    error = platform::last_system_error();
  else if (static_cast<std::size_t>(written) != kProbeContent.size())
    error = std::make_error_code(std::errc::io_error);
  if (::close(fd) != 0 && !error) error = platform::last_system_error();
  return error;
}

}  // namespace

[[nodiscard]] std::expected<void, ShareFolderError> probe_inbox_writable(std::string_view inbox) {
  const ShareFolderError not_writable{ShareFolderRefusal::inbox_not_writable, {}, {}};
  auto probe = platform::to_system_path(platform::join_path(inbox, std::string(kWriteProbePrefix) + new_uuid_v4()));
  if (!probe) return std::unexpected(not_writable);
  if (write_probe_file(*probe)) return std::unexpected(not_writable);
  if (::unlink(probe->c_str()) != 0) {
    return std::unexpected(ShareFolderError{ShareFolderRefusal::write_probe_not_removed, {}, {}});
  }
  return {};
}

}  // namespace mirn::shares
