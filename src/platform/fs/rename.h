#pragma once

#include <expected>
#include <functional>
#include <string_view>
#include <system_error>

#include "platform/fs/entry_info.h"

namespace mirn::platform {

// Moves `from` to `to` unless `to` exists (then: file_exists). Uses
// renameat2(RENAME_NOREPLACE) and falls back to link_then_unlink where the
// file system refuses the flag. Both folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_no_replace(std::string_view from, std::string_view to);

// The moments of a move between open folders, where the file system
// refuses RENAME_NOREPLACE, at which another process may take the target
// name: after the refusal; after the driver refused a link too; after the
// name was reserved; after the reservation was closed, before its last
// check. A hook called there lets a case act on the name at the moment a
// race would only now and then.
enum class NoReplaceMoment { flag_refused, link_refused, name_reserved, reservation_closed };
using NoReplaceHook = std::function<void(NoReplaceMoment)>;

// Keeps account, where it lasts, of the empty file that reserves a name
// while a move without the flag replaces it, so that a run killed in
// between can tell that empty file from every other one and remove it.
class ReservationRecord {
 public:
  virtual ~ReservationRecord() = default;
  // Before `to_name` is reserved for the file `from_name`: a failure stops
  // the move, with nothing reserved.
  [[nodiscard]] virtual std::expected<void, std::error_code> reserving(std::string_view from_name,
                                                                       std::string_view to_name) = 0;
  // The reservation was made and is this file; a failure stops the move
  // and the reservation goes again.
  [[nodiscard]] virtual std::expected<void, std::error_code> reserved(const EntryInfo& reservation) = 0;
  // No reservation stands any more: the file replaced it, or it went.
  virtual void settled() noexcept = 0;
};

// The same between two open folders: `from_name` in `from_folder` moves to
// `to_name` in `to_folder`, unless that name is taken there (file_exists).
// Both names are single components looked up in the folders themselves, so
// a folder that was moved, or whose path now names a link, cannot send the
// file anywhere else. Where the file system refuses RENAME_NOREPLACE, a
// hard link is made under the new name; where links are refused too, the
// name is reserved as a new empty file and only that reservation is
// replaced; a failed move leaves no reservation, and `record`, when given,
// is told of the reservation before it is made and once it is gone. Both
// folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_no_replace_at(int from_folder, std::string_view from_name,
                                                                        int to_folder, std::string_view to_name,
                                                                        const NoReplaceHook& hook = {},
                                                                        ReservationRecord* record = nullptr);

// Moves `from` to `to` in one step, replacing what `to` names (a folder
// there is refused by the system). Both folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_replacing(std::string_view from, std::string_view to);

// The fallback on its own: a hard link under the new name (which fails if
// the name is taken), then the old name removed.
[[nodiscard]] std::expected<void, std::error_code> link_then_unlink(std::string_view from, std::string_view to);

// The same between open folders, without flushing them. When the old name
// cannot be removed, the new one goes again: the file never stays under
// both.
[[nodiscard]] std::expected<void, std::error_code> link_then_unlink_at(int from_folder, const char* from_name,
                                                                       int to_folder, const char* to_name);

// fsync of the folder at `path`, so that a rename or removal in it lasts.
[[nodiscard]] std::expected<void, std::error_code> sync_folder(std::string_view path);
// The same for an open folder.
[[nodiscard]] std::expected<void, std::error_code> sync_open_folder(int folder);

}  // namespace mirn::platform
