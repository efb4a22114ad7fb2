#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs/entry_info.h"
#include "platform/unique_fd.h"

namespace mirn::platform {

class ReservationRecord;

// An open file for positioned reads and writes that also knows where it
// lies. Linux cannot rename or delete through a descriptor, so before each
// rename or removal the file checks that its path still names the same
// device and inode (looking the file up through its descriptor when someone
// else moved it), and it follows its own renames. Safe to use from several
// threads.
class OpenFile {
 public:
  // A new file, never an existing one or a link: O_CREAT|O_EXCL|O_NOFOLLOW,
  // mode 0600, open for reading and writing.
  [[nodiscard]] static std::expected<std::unique_ptr<OpenFile>, std::error_code> create_new(std::string_view path);
  // The same as `name` inside the open folder `folder`, looked up in that
  // folder itself: no path is resolved, so the file is made in the very
  // folder `folder` stands for, wherever that folder lies now. `known_as`
  // is the path it is known by.
  [[nodiscard]] static std::expected<std::unique_ptr<OpenFile>, std::error_code> create_new_in(
      int folder, std::string_view name, std::string_view known_as);

  // An existing regular file for reading, a final link not followed. The
  // type is checked before the file is opened for reading, so a named pipe
  // or a device is never opened; anything but a regular file is refused
  // (not_a_regular_file).
  [[nodiscard]] static std::expected<std::unique_ptr<OpenFile>, std::error_code> open_regular_for_reading(
      std::string_view path);

  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // One read at `offset`; fewer bytes than asked near the end, 0 at the end.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                                    std::span<std::byte> into) const;
  // All bytes at `offset`, or an error.
  [[nodiscard]] std::expected<void, std::error_code> write_all_at(std::uint64_t offset,
                                                                  std::span<const std::byte> bytes) const;
  [[nodiscard]] std::expected<void, std::error_code> sync() const;
  // Flushes the data and what reading it back needs (the size), not the
  // times: enough for bytes that must survive a power cut.
  [[nodiscard]] std::expected<void, std::error_code> sync_data() const;
  // Starts writing the dirty pages of the span to the disk without waiting
  // for them, so that a later sync waits only for what came after. Durable
  // only after sync or sync_data.
  [[nodiscard]] std::expected<void, std::error_code> start_write_back(std::uint64_t offset, std::uint64_t length) const;
  [[nodiscard]] std::expected<void, std::error_code> truncate(std::uint64_t size) const;
  [[nodiscard]] std::expected<EntryInfo, std::error_code> info() const;
  // Sets the permission bits (fchmod).
  [[nodiscard]] std::expected<void, std::error_code> set_mode(std::uint32_t mode) const;

  // The path under which the file was last known to lie.
  std::string path() const;
  int descriptor() const noexcept { return fd_.get(); }

  // Moves the file to `target` unless that name is taken (file_exists).
  [[nodiscard]] std::expected<void, std::error_code> rename_no_replace(std::string_view target);
  // Moves the file out of the open folder `from_folder`, where it lies under
  // the last name of its path, to `to_name` in the open folder `to_folder`,
  // unless that name is taken there (file_exists). No path is resolved, so
  // the file lands in the very folder `to_folder` stands for, wherever that
  // folder lies now. `known_as` is the path it is known by afterwards.
  // `record` keeps account of a reservation the move makes (see
  // `rename_no_replace_at`).
  [[nodiscard]] std::expected<void, std::error_code> move_between_folders(int from_folder, int to_folder,
                                                                          std::string_view to_name,
                                                                          std::string_view known_as,
                                                                          ReservationRecord* record = nullptr);
  // Moves the file to `target`, replacing what lies there.
  [[nodiscard]] std::expected<void, std::error_code> rename_replacing(std::string_view target);
  // Removes the file's name; the data goes when the last descriptor closes.
  [[nodiscard]] std::expected<void, std::error_code> unlink();

 private:
  OpenFile(UniqueFd fd, std::string path, const EntryInfo& identity);
  bool names_this_file(const std::string& path) const;
  bool names_this_file_at(int folder, std::string_view name) const;
  [[nodiscard]] std::expected<std::string, std::error_code> name_in_folder(int folder) const;
  [[nodiscard]] std::expected<void, std::error_code> locate();

  UniqueFd fd_;
  std::uint64_t device_;
  std::uint64_t inode_;
  mutable std::mutex location_lock_;
  std::string path_;
  bool unlinked_ = false;
};

// The error for a file that was expected to be regular and is not.
std::error_code not_a_regular_file();

}  // namespace mirn::platform
