#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "domain/shares/upload_name_error.h"

namespace mirn::shares {

// How long a file name in the inbox may be: in UTF-16 units, as the stored
// names are measured, and in UTF-8 bytes, because Linux refuses names over
// 255 bytes and a finished upload must never fail at its final rename.
struct NameBudget {
  std::size_t utf16_units = 0;
  std::size_t utf8_bytes = 0;
};

inline constexpr std::size_t kMaxNameUtf16Units = 240;
inline constexpr std::size_t kMaxNameUtf8Bytes = 255;
inline constexpr std::size_t kFinalPathUtf16Limit = 32000;
inline constexpr std::size_t kMinNameUtf16Units = 16;

// " (" + 12 hexadecimal digits + ")".
inline constexpr std::size_t kFinalSuffixLength = 15;

// min(240, 32000 - (UTF-16 length of the inbox path + 1)) units, at least 16.
[[nodiscard]] UploadNameResult<NameBudget> final_name_budget(std::string_view inbox_path);

// Control, bidirectional, zero-width and invisible format characters and
// the nine characters that Windows forbids in names become "_".
std::string sanitize_file_name(std::string_view text);

// The longest prefix of whole characters that fits the budget.
std::string truncate_utf16(std::string_view text, NameBudget budget);

// The client's file name made safe to store: NFC, replaced characters,
// trimmed, no trailing blanks or full stops, a "_" before reserved device
// stems and before a leading full stop, cut to the budget.
[[nodiscard]] UploadNameResult<std::string> sanitize_upload_name(std::string_view inbox_path,
                                                                 std::string_view client_name);

// Twelve lower-case hexadecimal digits; a parameter so that tests can force
// collisions.
using SuffixDigits = std::function<std::string()>;
std::string random_suffix_digits();

// The inbox path joined with "<stem> (<12 hex>).<extension>", within the
// budget, with the suffix and at least one stem character always kept.
[[nodiscard]] UploadNameResult<std::string> make_collision_free_name(std::string_view inbox_path,
                                                                     std::string_view safe_name,
                                                                     const SuffixDigits& digits = random_suffix_digits);

}  // namespace mirn::shares
