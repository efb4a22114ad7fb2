#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "service/api/common/record_fields.h"

namespace mirn::api {

// A query that does not fit its record. Queries have a single kind of
// failure, which the handler answers with its QUERY_INVALID.
struct QueryRejected {
  bool operator==(const QueryRejected&) const = default;
};

// Reads the query component of a request target into the values of
// `fields`: decoded as application/x-www-form-urlencoded, keys matched
// exactly, unknown keys ignored (also when repeated), a repeated field or a
// missing required one refused. Every present key gives a present value,
// empty texts included; a number must be an unsigned decimal.
[[nodiscard]] std::expected<FieldValues, QueryRejected> read_query_record(std::string_view query,
                                                                          std::span<const FieldSpec> fields);

// An optional single "+", then one or more ASCII digits, at most 2^64 - 1;
// leading zeros are allowed.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept;

}  // namespace mirn::api
