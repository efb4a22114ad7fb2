/*
 * Looks up fields by key, settles the ones a request left out, and hands out the finished values
 * by type. A value belongs to the field at the same index, which ties these steps together.
 */
#include "service/api/common/record_fields.h"

namespace mirn::api {

std::optional<std::size_t> find_field(std::span<const FieldSpec> fields, std::string_view key) noexcept {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

bool is_required(FieldKind kind) noexcept { return kind == FieldKind::text || kind == FieldKind::u64; }

// Both seen and values need an entry for each field. On false, values may be only partly settled,
// as the loop stops at the first missing required field.
bool complete_fields(std::span<const FieldSpec> fields, const std::vector<bool>& seen, FieldValues& values) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    if (is_required(fields[i].kind)) return false;
    if (fields[i].kind == FieldKind::defaulted_text) {
      values[i] = std::string{};
    } else {
      values[i] = std::monostate{};
    }
  }
  return true;
}

// Moves the text out, so take each value once; std::get throws std::bad_variant_access if the
// value holds no text.
std::string take_text(FieldValue& value) { return std::move(std::get<std::string>(value)); }

std::optional<std::string> take_optional_text(FieldValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return std::nullopt;
}

std::uint64_t take_u64(const FieldValue& value) { return std::get<std::uint64_t>(value); }

std::optional<std::uint64_t> take_optional_u64(const FieldValue& value) {
  if (const auto* number = std::get_if<std::uint64_t>(&value)) return *number;
  return std::nullopt;
}

}  // namespace mirn::api
