#include "domain/shares/upload_names.h"

#include <algorithm>
#include <optional>

#include "common/ids.h"
#include "common/text.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)) return true;
  if ((c >= 0x2060 && c <= 0x206F) || c == 0xFEFF) return true;
  constexpr std::u32string_view forbidden = U"\"*/:<>?\\|";
  return forbidden.find(c) != std::u32string_view::npos;
}

std::size_t utf16_units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }

std::size_t utf8_bytes_of(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

std::string_view trim_trailing_blanks_and_dots(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// Stem and last extension; a name whose only full stop leads is all stem.
NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_reserved_device_stem(std::string_view stem) {
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  bool numbered = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"));
  return numbered && upper[3] >= '0' && upper[3] <= '9';
}

// Built by appending: g++ 12 reports a false -Wrestrict overlap inside
// char_traits for an insert at the front (which "x" + text also is).
std::string with_leading_underscore(std::string_view name) {
  std::string prefixed = "_";
  prefixed.append(name);
  return prefixed;
}

NameBudget shrink(NameBudget budget, std::size_t units, std::size_t bytes) {
  return {budget.utf16_units > units ? budget.utf16_units - units : 0,
          budget.utf8_bytes > bytes ? budget.utf8_bytes - bytes : 0};
}

}  // namespace

UploadNameResult<NameBudget> final_name_budget(std::string_view inbox_path) {
  std::size_t path_units = text::utf16_length(inbox_path) + 1;
  if (path_units >= kFinalPathUtf16Limit) return std::unexpected(UploadNameError::inbox_path_too_long);
  std::size_t units = std::min(kMaxNameUtf16Units, kFinalPathUtf16Limit - path_units);
  if (units < kMinNameUtf16Units) return std::unexpected(UploadNameError::inbox_path_too_long);
  return NameBudget{units, kMaxNameUtf8Bytes};
}

std::string sanitize_file_name(std::string_view name) {
  auto code_points = text::decode_utf8(name);
  if (!code_points) return std::string(name);
  for (auto& c : *code_points) {
    if (is_replaced(c)) c = U'_';
  }
  return text::encode_utf8(*code_points);
}

std::string truncate_utf16(std::string_view name, NameBudget budget) {
  auto code_points = text::decode_utf8(name);
  if (!code_points) return {};
  std::string kept;
  std::size_t units = 0;
  for (char32_t c : *code_points) {
    units += utf16_units_of(c);
    if (units > budget.utf16_units || kept.size() + utf8_bytes_of(c) > budget.utf8_bytes) break;
    text::append_utf8(kept, c);
  }
  return kept;
}

UploadNameResult<std::string> sanitize_upload_name(std::string_view inbox_path, std::string_view client_name) {
  auto budget = final_name_budget(inbox_path);
  if (!budget) return std::unexpected(budget.error());
  if (!text::is_valid_utf8(client_name)) return std::unexpected(UploadNameError::invalid_name);

  std::string cleaned = sanitize_file_name(text::to_nfc(client_name));
  std::string name(trim_trailing_blanks_and_dots(text::trim_white_space(cleaned)));
  if (name.empty() || name == "." || name == "..") return std::unexpected(UploadNameError::invalid_name);

  // Reserved device names stay unusable; a leading full stop would make the
  // finished file hidden, and the final check refuses hidden names.
  if (is_reserved_device_stem(split_name(name).stem) || name.starts_with('.')) name = with_leading_underscore(name);

  std::string safe(trim_trailing_blanks_and_dots(truncate_utf16(name, *budget)));
  if (safe.empty()) return std::unexpected(UploadNameError::name_too_long);
  // The cut may leave a reserved stem behind: "CON." and a long extension
  // cut back to "CON.aaa". The underscore makes the stem safe whatever the
  // second cut takes.
  if (is_reserved_device_stem(split_name(safe).stem)) {
    safe = trim_trailing_blanks_and_dots(truncate_utf16(with_leading_underscore(safe), *budget));
  }
  return safe;
}

std::string random_suffix_digits() {
  std::string uuid = new_uuid_v4();
  std::erase(uuid, '-');
  return uuid.substr(0, 12);
}

UploadNameResult<std::string> make_collision_free_name(std::string_view inbox_path, std::string_view safe_name,
                                                       const SuffixDigits& digits) {
  auto budget = final_name_budget(inbox_path);
  if (!budget) return std::unexpected(budget.error());
  std::string cut = truncate_utf16(safe_name, *budget);
  std::string suffix = " (";
  suffix.append(digits()).append(")");

  NameParts parts = split_name(cut);
  std::string stem = parts.stem.empty() ? std::string("Datei") : std::string(parts.stem);
  std::string extension;
  if (parts.extension) extension.append(".").append(*parts.extension);

  extension = truncate_utf16(extension, shrink(*budget, kFinalSuffixLength + 1, suffix.size() + 1));
  stem = truncate_utf16(
      stem, shrink(*budget, kFinalSuffixLength + text::utf16_length(extension), suffix.size() + extension.size()));
  if (stem.empty()) stem.push_back('_');  // not = "_": the same false -Wrestrict
  stem.append(suffix).append(extension);
  return platform::join_path(inbox_path, stem);
}

}  // namespace mirn::shares
