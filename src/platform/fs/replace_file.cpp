#include "platform/fs/replace_file.h"

#include <memory>
#include <string>

#include "platform/fs/canonical.h"
#include "platform/fs/entry_info.h"
#include "platform/fs/file_mode.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "platform/random.h"

namespace mirn::platform {
namespace {

constexpr int kTemporaryNameAttempts = 16;
constexpr std::uint32_t kPermissionBits = 0777;

// Where the new bytes go, with the permission bits they get.
struct Destination {
  std::string path;
  std::uint32_t mode = 0;
};

// Judged without opening `path` for anything but a lookup, so a named pipe
// or a device never sees an open.
[[nodiscard]] std::expected<Destination, std::error_code> judge_destination(std::string_view path) {
  auto followed = entry_info_follow(path);
  if (!followed) {
    if (followed.error() != std::errc::no_such_file_or_directory) return std::unexpected(followed.error());
    // Nothing there; a dangling link would make us replace the link instead of creating its target.
    if (entry_info_no_follow(path)) return std::unexpected(not_a_regular_file());
    auto mode = new_file_mode();
    if (!mode) return std::unexpected(mode.error());
    return Destination{std::string(path), *mode};
  }
  if (!followed->is_regular()) return std::unexpected(not_a_regular_file());
  auto resolved = canonical_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  return Destination{std::move(*resolved), followed->mode & kPermissionBits};
}

std::string temporary_name(std::string_view file_name) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".";
  name.append(file_name).append(".tmp-");
  for (int i = 0; i < 6; ++i) name.push_back(alphabet[random_u32() % alphabet.size()]);
  return name;
}

[[nodiscard]] std::expected<std::unique_ptr<OpenFile>, std::error_code> create_temporary_beside(
    const std::string& path) {
  const std::string folder = parent_path(path).value_or(".");
  const std::string_view file_name = path_file_name(path);
  for (int attempt = 1;; ++attempt) {
    auto file = OpenFile::create_new(join_path(folder, temporary_name(file_name)));
    if (file || file.error() != std::errc::file_exists || attempt == kTemporaryNameAttempts) return file;
  }
}

[[nodiscard]] std::expected<void, std::error_code> fill_and_move(OpenFile& temporary, const Destination& destination,
                                                                 std::span<const std::byte> bytes) {
  if (auto moded = temporary.set_mode(destination.mode); !moded) return moded;
  if (auto written = temporary.write_all_at(0, bytes); !written) return written;
  if (auto synced = temporary.sync(); !synced) return synced;
  return temporary.rename_replacing(destination.path);
}

}  // namespace

std::expected<void, std::error_code> replace_file_contents(std::string_view path, std::span<const std::byte> bytes) {
  auto destination = judge_destination(path);
  if (!destination) return std::unexpected(destination.error());
  auto temporary = create_temporary_beside(destination->path);
  if (!temporary) return std::unexpected(temporary.error());
  auto moved = fill_and_move(**temporary, *destination, bytes);
  if (!moved && (*temporary)->path() != destination->path) (void)(*temporary)->unlink();
  return moved;
}

}  // namespace mirn::platform
