#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The field lists from which the request readers are made: a record is a
// list of keys, each with the rule for its value. The JSON and the query
// reader share it.
namespace mirn::api {

enum class FieldKind {
  text,            // required; JSON null is refused
  optional_text,   // absent (or JSON null) gives none
  defaulted_text,  // absent gives the empty text; JSON null is refused;
                   // may be left off the end of the positional form
  u64,             // required unsigned 64-bit integer
  optional_u64,    // absent (or JSON null) gives none
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
};

// One value per field, in field order: a text, a number, or none.
using FieldValue = std::variant<std::monostate, std::string, std::uint64_t>;
using FieldValues = std::vector<FieldValue>;

// The index of the field whose key equals `key` byte for byte.
std::optional<std::size_t> find_field(std::span<const FieldSpec> fields, std::string_view key) noexcept;

bool is_required(FieldKind kind) noexcept;

// After the last value was read: fills in the defaults of absent fields.
// False when a required field was not seen.
bool complete_fields(std::span<const FieldSpec> fields, const std::vector<bool>& seen, FieldValues& values);

// Taking values out of a completed list; each expects the variant that its
// field's kind guarantees.
std::string take_text(FieldValue& value);
std::optional<std::string> take_optional_text(FieldValue& value);
std::uint64_t take_u64(const FieldValue& value);
std::optional<std::uint64_t> take_optional_u64(const FieldValue& value);

}  // namespace mirn::api
