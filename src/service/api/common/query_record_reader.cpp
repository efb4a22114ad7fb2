/*
 * Fills a list of typed values from a query string, guided by the caller's field list. Each
 * decoded pair is looked up by key, checked for repetition and converted by its field's kind;
 * absent fields are settled once all pairs are read. The first misfit ends the read without
 * partial values.
 */
#include "service/api/common/query_record_reader.h"

#include <charconv>
#include <string>
#include <vector>

#include "service/api/common/form_urlencoded.h"

namespace mirn::api {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept {
  // Removes one sign only: "+5" gives 5, while "+" ends up empty and "++5" fails on its second
  // sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551616, which is 2^64, passes the digit check but overflows here and is refused.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<FieldValues, QueryRejected> read_query_record(std::string_view query, std::span<const FieldSpec> fields) {
  FieldValues values(fields.size());
  std::vector<bool> seen(fields.size(), false);
  for (auto& [name, value] : parse_form_urlencoded(query)) {
    auto index = find_field(fields, name);
    if (!index) continue;
    if (seen[*index]) return std::unexpected(QueryRejected{});
    seen[*index] = true;
    switch (fields[*index].kind) {
      case FieldKind::text:
      case FieldKind::optional_text:
      case FieldKind::defaulted_text:
        values[*index] = std::move(value);
        break;
      case FieldKind::u64:
      case FieldKind::optional_u64: {
        auto number = parse_unsigned_decimal(value);
        // An empty number, as in "page=", is refused even when the field is optional.
        if (!number) return std::unexpected(QueryRejected{});
        values[*index] = *number;
        break;
      }
    }
  }
  if (!complete_fields(fields, seen, values)) return std::unexpected(QueryRejected{});
  return values;
}

}  // namespace mirn::api
