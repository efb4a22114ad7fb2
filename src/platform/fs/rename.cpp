#include "platform/fs/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/entry_info.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

namespace mirn::platform {

namespace {

// The second step of a move by a link, once the new name was made.
[[nodiscard]] std::expected<void, std::error_code> unlink_linked_old_name(int from_folder, const char* from_name,
                                                                          int to_folder, const char* to_name) {
  if (::unlinkat(from_folder, from_name, 0) != 0) {
    auto error = last_system_error();
    ::unlinkat(to_folder, to_name, 0);  // leave the file under its old name only
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> link_then_unlink_at(int from_folder, const char* from_name, int to_folder,
                                                         const char* to_name) {
  if (::linkat(from_folder, from_name, to_folder, to_name, 0) != 0) return std::unexpected(last_system_error());
  return unlink_linked_old_name(from_folder, from_name, to_folder, to_name);
}

namespace {

bool flag_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

[[nodiscard]] std::expected<void, std::error_code> sync_both_folders(std::string_view from, std::string_view to) {
  auto from_folder = parent_path(from).value_or(".");
  auto to_folder = parent_path(to).value_or(".");
  if (auto synced = sync_folder(to_folder); !synced) return synced;
  if (path_equals(from_folder, to_folder)) return {};
  return sync_folder(from_folder);
}

[[nodiscard]] std::expected<void, std::error_code> sync_folder_fd(int folder) {
  if (::fsync(folder) != 0) return std::unexpected(last_system_error());
  return {};
}

bool link_refused(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

void tell(const NoReplaceHook& hook, NoReplaceMoment moment) {
  if (hook) hook(moment);
}

bool names_file(int folder, const char* name, const EntryInfo& file) {
  auto named = entry_info_at(folder, name);
  return named && named->same_file(file);
}

// On every way out of a move over a reservation, the record hears that no
// reservation stands any more.
struct SettleOnReturn {
  ReservationRecord* record;
  explicit SettleOnReturn(ReservationRecord* told) : record(told) {}
  SettleOnReturn(const SettleOnReturn&) = delete;
  SettleOnReturn& operator=(const SettleOnReturn&) = delete;
  ~SettleOnReturn() {
    if (record) record->settled();
  }
};

// Where the kernel refuses RENAME_NOREPLACE and, as on exFAT and FAT, a
// link too (FUSE drivers of NTFS, exFAT and FAT refuse the flag): the name
// is first made ours as a new empty file, which O_EXCL refuses when the
// name is taken, in any letter case the file system folds, and then only
// that reservation is replaced. The reservation also comes before any
// rename because fusefat, asked to rename onto a name it refuses (one with
// a letter outside ASCII), drops the source's entry; its refusal of the
// new file is harmless (EPERM). Between the last look at the reservation
// and the rename, only someone who may already remove any name in the
// folder could put another file there.
[[nodiscard]] std::expected<void, std::error_code> rename_over_reservation_at(int from_folder, const char* from_name,
                                                                              int to_folder, const char* to_name,
                                                                              const NoReplaceHook& hook,
                                                                              ReservationRecord* record) {
  // Recorded before it exists, so that no kill can leave a reservation
  // that no record names.
  if (record) {
    if (auto noted = record->reserving(from_name, to_name); !noted) return noted;
  }
  const SettleOnReturn settle{record};
  UniqueFd reservation(::openat(to_folder, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!reservation.valid()) return std::unexpected(last_system_error());
  auto reserved = entry_info_of(reservation.get());
  if (reserved && record) {
    if (auto noted = record->reserved(*reserved); !noted) reserved = std::unexpected(noted.error());
  }
  if (!reserved) {
    auto error = reserved.error();
    reservation.reset();
    ::unlinkat(to_folder, to_name, 0);  // just made new by us, and still empty
    return std::unexpected(error);
  }
  tell(hook, NoReplaceMoment::name_reserved);
  // A FUSE driver keeps a replaced file that is still open under a hidden
  // name of its own until it is closed, so the reservation is closed
  // first, and only then looked at for the last time: a close is a round
  // trip to the driver, long enough for another file to take the name.
  reservation.reset();
  tell(hook, NoReplaceMoment::reservation_closed);
  // Someone else's file now holds the name: it is theirs to keep.
  if (!names_file(to_folder, to_name, *reserved)) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (::renameat(from_folder, from_name, to_folder, to_name) != 0) {
    auto error = last_system_error();
    if (names_file(to_folder, to_name, *reserved)) ::unlinkat(to_folder, to_name, 0);
    return std::unexpected(error);
  }
  return {};
}

// Where the kernel refuses RENAME_NOREPLACE, a hard link is the move that
// never replaces, where the driver makes links (ntfs-3g). It also keeps
// clear of ntfs-3g's rename over an existing name: that goes through a
// link of the old file under the name plus ".ntfs-3g-" and ten digits,
// and over 255 characters the driver stores that link's length modulo 256
// and cannot remove it again, so a reservation replaced under a long name
// would leave an empty file under a cut name, and block the next one.
[[nodiscard]] std::expected<void, std::error_code> move_without_the_flag(int from_folder, const char* from_name,
                                                                         int to_folder, const char* to_name,
                                                                         const NoReplaceHook& hook,
                                                                         ReservationRecord* record) {
  tell(hook, NoReplaceMoment::flag_refused);
  if (::linkat(from_folder, from_name, to_folder, to_name, 0) == 0) {
    return unlink_linked_old_name(from_folder, from_name, to_folder, to_name);
  }
  if (!link_refused(errno)) return std::unexpected(last_system_error());
  tell(hook, NoReplaceMoment::link_refused);
  return rename_over_reservation_at(from_folder, from_name, to_folder, to_name, hook, record);
}

}  // namespace

std::expected<void, std::error_code> rename_no_replace_at(int from_folder, std::string_view from_name, int to_folder,
                                                          std::string_view to_name, const NoReplaceHook& hook,
                                                          ReservationRecord* record) {
  auto source = to_system_name(from_name);
  auto target = to_system_name(to_name);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::renameat2(from_folder, source->c_str(), to_folder, target->c_str(), RENAME_NOREPLACE) != 0) {
    if (!flag_refused(errno)) return std::unexpected(last_system_error());
    if (auto moved = move_without_the_flag(from_folder, source->c_str(), to_folder, target->c_str(), hook, record);
        !moved) {
      return moved;
    }
  }
  if (auto synced = sync_folder_fd(to_folder); !synced) return synced;
  if (from_folder == to_folder) return {};
  return sync_folder_fd(from_folder);
}

std::expected<void, std::error_code> rename_no_replace(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
    if (!flag_refused(errno)) return std::unexpected(last_system_error());
    return link_then_unlink(from, to);
  }
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> rename_replacing(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::renameat(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str()) != 0) {
    return std::unexpected(last_system_error());
  }
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> link_then_unlink(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (auto moved = link_then_unlink_at(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str()); !moved) return moved;
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> sync_folder(std::string_view path) {
  auto folder = to_system_path(path);
  if (!folder) return std::unexpected(folder.error());
  UniqueFd fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return sync_folder_fd(fd.get());
}

std::expected<void, std::error_code> sync_open_folder(int folder) { return sync_folder_fd(folder); }

}  // namespace mirn::platform
