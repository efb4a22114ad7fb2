#pragma once

// The promise both record readers make: a completed list holds one value per
// field, each of the variant that the field's kind guarantees.

#include <span>
#include <string>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "service/api/common/record_fields.h"

namespace mirn::fuzz {

// Every kind, so that each reader meets each rule on the same input.
inline constexpr api::FieldSpec kEveryKind[] = {
    {"text", api::FieldKind::text},
    {"optional_text", api::FieldKind::optional_text},
    {"count", api::FieldKind::u64},
    {"optional_count", api::FieldKind::optional_u64},
    {"defaulted_text", api::FieldKind::defaulted_text},
};

inline bool value_fits(api::FieldKind kind, const api::FieldValue& value) {
  switch (kind) {
    case api::FieldKind::text:
    case api::FieldKind::defaulted_text:
      return std::holds_alternative<std::string>(value);
    case api::FieldKind::optional_text:
      return !std::holds_alternative<std::uint64_t>(value);
    case api::FieldKind::u64:
      return std::holds_alternative<std::uint64_t>(value);
    case api::FieldKind::optional_u64:
      return !std::holds_alternative<std::string>(value);
  }
  return false;
}

inline void check_record(std::span<const api::FieldSpec> fields, const api::FieldValues& values) {
  check(values.size() == fields.size(), "a record holds one value per field");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    check(value_fits(fields[i].kind, values[i]), "each value is of its field's kind");
  }
}

}  // namespace mirn::fuzz
