#include "domain/shares/inbox_reservation_record.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "platform/fs/folder.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

// The record, line by line: this first line, the partial file's name, the
// reserved name; once the reservation was made, a fourth line with its
// modification time in nanoseconds. The time is what tells it from another
// empty file: FUSE drivers of exFAT and FAT number files by the order in
// which they are looked up, so an inode number means nothing to the next
// mount, whereas the time lies on the drive.
constexpr std::string_view kRecordFirstLine = "MIRN_INBOX_RESERVATION_V1";
constexpr std::size_t kLongestRecord = 4096;

std::int64_t nanoseconds_of(platform::FileTime time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

struct RecordedReservation {
  std::string partial;
  std::string reserved;
  std::optional<std::int64_t> modified;
};

std::optional<std::int64_t> parse_nanoseconds(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Only whole lines count: a record cut short by a crash says less, never
// something else.
std::optional<RecordedReservation> parse_record(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    if (end == std::string_view::npos) break;
    lines.push_back(content.substr(0, end));
    content.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines.size() > 4 || lines[0] != kRecordFirstLine) return std::nullopt;
  RecordedReservation record{std::string(lines[1]), std::string(lines[2]), std::nullopt};
  if (lines.size() == 4) {
    record.modified = parse_nanoseconds(lines[3]);
    if (!record.modified) return std::nullopt;
  }
  return record;
}

std::optional<RecordedReservation> read_record(const std::string& path) {
  auto file = platform::OpenFile::open_regular_for_reading(path);
  if (!file) return std::nullopt;
  std::string content(kLongestRecord, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    auto got = (*file)->read_at(filled, std::as_writable_bytes(std::span(content)).subspan(filled));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
  }
  content.resize(filled);
  return parse_record(content);
}

bool still_the_reservation(const RecordedReservation& record, int work_folder, int inbox) {
  if (!record.modified) return false;  // made or not, it was never known as ours
  if (!platform::to_system_name(record.partial) || !platform::to_system_name(record.reserved)) return false;
  // The partial file lies where it lay: the move never replaced the
  // reservation, so the name holds no received file.
  auto partial = platform::entry_info_at(work_folder, record.partial);
  if (!partial || !partial->is_regular()) return false;
  auto found = platform::entry_info_at(inbox, record.reserved);
  return found && found->is_regular() && found->size == 0 && nanoseconds_of(found->modified) == *record.modified;
}

}  // namespace

std::expected<void, std::error_code> InboxReservationRecord::reserving(std::string_view from_name,
                                                                       std::string_view to_name) {
  if (!work_folder_.identity) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // A name across lines could not be read back as the same name.
  if (from_name.find('\n') != std::string_view::npos || to_name.find('\n') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  settled();
  const int folder = work_folder_.identity->folder.get();
  std::string name = std::string(from_name) + std::string(kReservationRecordExtension);
  // A record of an earlier move of this partial file that could not go.
  (void)platform::remove_file_at(folder, name);
  auto file = platform::OpenFile::create_new_in(folder, name, platform::join_path(work_folder_.path, name));
  if (!file) return std::unexpected(file.error());
  name_ = std::move(name);
  file_ = std::move(*file);
  const std::string content =
      std::string(kRecordFirstLine) + "\n" + std::string(from_name) + "\n" + std::string(to_name) + "\n";
  auto written = file_->write_all_at(0, std::as_bytes(std::span(content)));
  if (written) written = file_->sync();
  // The record's own name must last before the reservation's can.
  if (written) written = platform::sync_open_folder(folder);
  if (!written) {
    settled();
    return written;
  }
  written_ = content.size();
  return {};
}

std::expected<void, std::error_code> InboxReservationRecord::reserved(const platform::EntryInfo& reservation) {
  if (!file_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const std::string line = std::to_string(nanoseconds_of(reservation.modified)) + "\n";
  auto written = file_->write_all_at(written_, std::as_bytes(std::span(line)));
  if (written) written = file_->sync();
  if (written) written_ += line.size();
  return written;
}

void InboxReservationRecord::settled() noexcept {
  file_.reset();
  if (name_.empty() || !work_folder_.identity) return;
  // The move flushes the work folder after it; a record that a power cut
  // brings back names a reservation that is replaced or gone, and goes.
  (void)platform::remove_file_at(work_folder_.identity->folder.get(), name_);
  name_.clear();
}

void settle_recorded_reservation(std::string_view work_folder_path, int work_folder, int inbox,
                                 std::string_view record_name) {
  auto record = read_record(platform::join_path(work_folder_path, record_name));
  if (record && still_the_reservation(*record, work_folder, inbox)) {
    (void)platform::remove_file_at(inbox, record->reserved);
  }
  (void)platform::remove_file_at(work_folder, record_name);
}

}  // namespace mirn::shares
