#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "domain/shares/share_anchor.h"
#include "platform/fs/open_file.h"
#include "platform/fs/rename.h"

namespace mirn::shares {

// A record of an empty file that reserves a final name in the inbox lies in
// the work folder beside the partial file it is for, named after it.
inline constexpr std::string_view kReservationRecordExtension = ".reservation";

// Where a drive refuses both a rename that must not replace and links
// (exFAT, FAT), a commit reserves its final name in the inbox as a new
// empty file and then replaces it. This record, in the work folder, names
// the reservation and the partial file before the reservation is made, adds
// what the reservation is once it was made, both on disk before the move
// goes on, and goes once no reservation stands, so that a start after a
// kill in between can remove that empty file and nothing else. One record
// per move; the work folder outlives it.
class InboxReservationRecord final : public platform::ReservationRecord {
 public:
  explicit InboxReservationRecord(const ShareAnchor& work_folder) : work_folder_(work_folder) {}
  InboxReservationRecord(const InboxReservationRecord&) = delete;
  InboxReservationRecord& operator=(const InboxReservationRecord&) = delete;
  ~InboxReservationRecord() override { settled(); }

  [[nodiscard]] std::expected<void, std::error_code> reserving(std::string_view from_name,
                                                               std::string_view to_name) override;
  [[nodiscard]] std::expected<void, std::error_code> reserved(const platform::EntryInfo& reservation) override;
  void settled() noexcept override;

 private:
  const ShareAnchor& work_folder_;
  std::string name_;  // of the record while it stands
  std::unique_ptr<platform::OpenFile> file_;
  std::uint64_t written_ = 0;
};

// At a start, with the work folder confirmed and held: settles the record
// `record_name` (a file whose name ends in `kReservationRecordExtension`)
// in the work folder, open as `work_folder` at `work_folder_path`. The
// empty file it names in the open inbox `inbox` is removed when it is still
// the reservation: the record says what it was, the partial file it was for
// still lies in the work folder (so it never replaced it), and it is still
// a plain empty file of the recorded time. Any other file under that name
// stays. The record goes in every case.
void settle_recorded_reservation(std::string_view work_folder_path, int work_folder, int inbox,
                                 std::string_view record_name);

}  // namespace mirn::shares
