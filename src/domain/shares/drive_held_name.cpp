#include "domain/shares/drive_held_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "common/text.h"
#include "domain/shares/upload_names.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

namespace mirn::shares {
namespace {

// German letters as German writes them without umlauts; "Ä.txt" and
// "Ö.txt" must not both become "_.txt".
struct GermanSpelling {
  char32_t letter;
  std::string_view ascii;
};
constexpr GermanSpelling german_spellings[] = {{U'ä', "ae"}, {U'ö', "oe"}, {U'ü', "ue"}, {U'Ä', "Ae"},
                                               {U'Ö', "Oe"}, {U'Ü', "Ue"}, {U'ß', "ss"}};

enum class Trial { held, refused, too_long, failed };

// A final name of `name`, made new in the work folder and removed again,
// closed first: a FUSE driver would keep an open file it is told to remove
// under a hidden name until the close. A name found taken is held too: the
// drive stored it. A failure that does not say the name is refused leaves
// the decision to the commit, which reports it.
Trial try_final_name(int work_fd, std::string_view inbox_path, std::string_view name) {
  auto candidate = make_collision_free_name(inbox_path, name);
  if (!candidate) return Trial::failed;
  auto system_name = platform::to_system_name(platform::path_file_name(*candidate));
  if (!system_name) return Trial::failed;
  platform::UniqueFd trial(
      ::openat(work_fd, system_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!trial.valid()) {
    auto error = platform::last_system_error();
    if (error == std::errc::file_exists) return Trial::held;
    if (error == std::errc::filename_too_long) return Trial::too_long;
    return drive_refuses_name(error) ? Trial::refused : Trial::failed;
  }
  trial.reset();
  return ::unlinkat(work_fd, system_name->c_str(), 0) == 0 ? Trial::held : Trial::failed;
}

// The name with its stem cut to its first `stem_bytes` bytes, back to a
// character's boundary; the extension stays whole.
std::string with_stem_cut(std::string_view name, std::size_t stem_bytes) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  auto inside_a_character = [&](std::size_t at) {
    return at > 0 && at < stem.size() && (static_cast<unsigned char>(stem[at]) & 0xC0) == 0x80;
  };
  std::size_t cut = std::min(stem_bytes, stem.size());
  while (inside_a_character(cut)) --cut;
  // The first character stays whole: a name without a stem would be its
  // extension alone, a hidden name.
  if (cut == 0) {
    cut = std::min<std::size_t>(1, stem.size());
    while (inside_a_character(cut)) ++cut;
  }
  std::string shorter(stem.substr(0, cut));
  if (has_extension) shorter.append(name.substr(dot));
  return shorter;
}

// The longest cut of `name` whose final name the drive holds, or none. A
// drive that holds a name holds every shorter one, so the cut is searched
// by halves: a few trials, whatever the name's length.
std::optional<std::string> longest_held_cut(int work_fd, std::string_view inbox_path, std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t stem_bytes = dot != std::string_view::npos && dot != 0 ? dot : name.size();
  std::optional<std::string> held;
  std::size_t shortest = 1;          // one byte of the stem at least
  std::size_t longest = stem_bytes;  // the whole stem was found too long
  while (shortest < longest) {
    const std::size_t middle = shortest + (longest - shortest) / 2;
    std::string candidate = with_stem_cut(name, middle);
    const Trial trial = try_final_name(work_fd, inbox_path, candidate);
    if (trial == Trial::held) {
      held = std::move(candidate);
      shortest = middle + 1;
    } else if (trial == Trial::too_long) {
      longest = middle;
    } else {
      return held;  // the drive said something else than the length: keep what it held
    }
  }
  return held;
}

}  // namespace

std::string ascii_only_name(std::string_view safe_name) {
  auto code_points = text::decode_utf8(safe_name);
  if (!code_points) return std::string(safe_name);
  std::string spelt;
  for (char32_t c : *code_points) {
    const auto* german = std::find_if(std::begin(german_spellings), std::end(german_spellings),
                                      [c](const GermanSpelling& spelling) { return spelling.letter == c; });
    if (german != std::end(german_spellings)) {
      spelt.append(german->ascii);
    } else {
      text::append_utf8(spelt, c);
    }
  }
  auto plain = text::decode_utf8(text::without_accents(spelt));
  if (!plain) return spelt;
  for (auto& c : *plain) {
    if (c > 0x7F) c = U'_';
  }
  return text::encode_utf8(*plain);
}

bool drive_refuses_name(std::error_code error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return false;
  const int value = error.value();
  return value == EPERM || value == EINVAL || value == EILSEQ || value == ENAMETOOLONG;
}

UploadNameResult<std::string> name_the_drive_holds(const ShareAnchor& work_folder, std::string_view inbox_path,
                                                   std::string_view safe_name) {
  if (!work_folder.identity) return std::string(safe_name);  // nothing to try on: the commit decides
  const int work_fd = work_folder.identity->folder.get();
  std::string name(safe_name);
  Trial trial = try_final_name(work_fd, inbox_path, name);
  if (trial == Trial::refused) {
    std::string ascii = ascii_only_name(safe_name);
    if (ascii == name) return std::unexpected(UploadNameError::not_held_by_drive);
    name = std::move(ascii);
    trial = try_final_name(work_fd, inbox_path, name);
  }
  if (trial == Trial::held || trial == Trial::failed) return name;
  if (trial == Trial::too_long) {
    if (auto cut = longest_held_cut(work_fd, inbox_path, name)) return std::move(*cut);
  }
  return std::unexpected(UploadNameError::not_held_by_drive);
}

}  // namespace mirn::shares
