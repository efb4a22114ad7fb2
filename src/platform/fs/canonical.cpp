#include "platform/fs/canonical.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/fs/entry_info.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

[[nodiscard]] std::expected<std::string, std::error_code> read_link_text(const std::string& link) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(last_system_error());
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::expected<std::string, std::error_code> canonical_path(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  UniqueFd fd(::open(system_path->c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return final_path_of(fd.get());
}

std::expected<std::string, std::error_code> final_path_of(int fd) {
  auto info = entry_info_of(fd);
  if (!info) return std::unexpected(info.error());
  // The kernel keeps answering for a deleted file, with " (deleted)" added.
  if (info->link_count == 0) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto text = read_link_text("/proc/self/fd/" + std::to_string(fd));
  if (!text) return std::unexpected(text.error());
  if (!is_absolute_path(*text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return text;
}

}  // namespace mirn::platform
