#include "service/api/directory/listing_order.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace mirn::api {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::size_t digit_run_end(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// A run without its leading zeros; a run of zeros only keeps its last zero.
std::string_view significant_digits(std::string_view run) noexcept {
  const std::size_t first_non_zero = run.find_first_not_of('0');
  if (first_non_zero == std::string_view::npos) return run.substr(run.size() - 1);
  return run.substr(first_non_zero);
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept {
  const int r = a.compare(b);  // char_traits<char> compares as unsigned char
  if (r < 0) return std::strong_ordering::less;
  if (r > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_digit_runs(std::string_view a, std::string_view b) noexcept {
  const std::string_view value_a = significant_digits(a);
  const std::string_view value_b = significant_digits(b);
  if (value_a.size() != value_b.size()) return value_a.size() <=> value_b.size();
  if (const auto r = compare_bytes(value_a, value_b); r != 0) return r;
  return a.size() <=> b.size();
}

std::strong_ordering compare_lowered(std::string_view a, std::string_view b) noexcept {
  if (a.empty() || b.empty()) return a.size() <=> b.size();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::size_t end_a = digit_run_end(a, i);
      const std::size_t end_b = digit_run_end(b, j);
      if (const auto r = compare_digit_runs(a.substr(i, end_a - i), b.substr(j, end_b - j)); r != 0) return r;
      i = end_a;
      j = end_b;
      continue;
    }
    const auto byte_a = static_cast<unsigned char>(a[i]);
    const auto byte_b = static_cast<unsigned char>(b[j]);
    if (byte_a != byte_b) return byte_a <=> byte_b;
    ++i;
    ++j;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_listing_names(std::string_view a, std::string_view b) {
  return compare_lowered(text::to_lower_full(a), text::to_lower_full(b));
}

std::strong_ordering compare_listing_entries(const shares::DirectoryEntry& a, const shares::DirectoryEntry& b) {
  if (a.kind != b.kind) {
    return a.kind == shares::EntryKind::directory ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (const auto r = compare_listing_names(a.name, b.name); r != 0) return r;
  return compare_bytes(a.name, b.name);
}

void sort_listing_page(std::span<shares::DirectoryEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const shares::DirectoryEntry& a, const shares::DirectoryEntry& b) {
                     return compare_listing_entries(a, b) < 0;
                   });
}

}  // namespace mirn::api
