#include "domain/shares/final_name_commit.h"

#include "domain/shares/drive_held_name.h"
#include "domain/shares/inbox_reservation_record.h"
#include "platform/fs/file_mode.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

// A received file is the user's like any file they create, so it gets the
// mode of a new file (0666 less the umask) once it has left the private
// work folder. Should that fail, the file stays private to this account:
// nothing is lost, so the commit stands.
void give_user_mode(const platform::OpenFile& file) {
  auto mode = platform::new_file_mode();
  if (mode) (void)file.set_mode(*mode);
}

}  // namespace

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_partial_file(const ShareAnchor& work_folder,
                                                                                        std::string_view name) {
  if (!work_folder.identity) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return platform::OpenFile::create_new_in(work_folder.identity->folder.get(), name,
                                           platform::join_path(work_folder.path, name));
}

std::expected<std::string, CommitError> commit_final_name(platform::OpenFile& file, const ShareAnchor& work_folder,
                                                          const ShareAnchor& inbox_anchor, std::string_view held_name,
                                                          const SuffixDigits& digits) {
  auto fail = [](CommitFailure failure, std::error_code cause = {}) {
    return std::unexpected(CommitError{failure, cause});
  };
  if (!work_folder.identity || !share_identity_unchanged(inbox_anchor)) return fail(CommitFailure::inbox_replaced);
  const int work_fd = work_folder.identity->folder.get();
  const int inbox_fd = inbox_anchor.identity->folder.get();
  const std::string partial_path = file.path();
  std::string name(held_name);
  for (int attempt = 0; attempt < kMaxFinalNameAttempts; ++attempt) {
    auto candidate = make_collision_free_name(inbox_anchor.path, name, digits);
    if (!candidate) return fail(CommitFailure::no_final_name);
    if (!share_identity_unchanged(inbox_anchor)) return fail(CommitFailure::inbox_replaced);

    const std::string_view final_name = platform::path_file_name(*candidate);
    InboxReservationRecord record(work_folder);
    auto moved = file.move_between_folders(work_fd, inbox_fd, final_name, *candidate, &record);
    if (!moved && moved.error() == std::errc::file_exists) continue;
    // A drive that refuses the name itself gets its ASCII form, so that
    // the received bytes still land; an ASCII name it refuses is the
    // move's own failure, which trying it again would only hide.
    if (!moved && drive_refuses_name(moved.error()) && ascii_only_name(name) != name) {
      name = ascii_only_name(name);
      continue;
    }
    if (!moved) return fail(CommitFailure::move_failed, moved.error());

    auto verified = verify_moved_into_share(inbox_anchor, final_name, file);
    if (verified) {
      give_user_mode(file);
      return *verified;
    }
    // Should even this fail, the file stays in the confirmed inbox.
    (void)file.move_between_folders(inbox_fd, work_fd, platform::path_file_name(partial_path), partial_path);
    return fail(CommitFailure::left_the_inbox);
  }
  return fail(CommitFailure::no_free_name);
}

std::expected<void, std::error_code> delete_open_file(platform::OpenFile& file) { return file.unlink(); }

}  // namespace mirn::shares
