#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "service/api/common/body_rejection.h"
#include "service/api/common/record_fields.h"

namespace mirn::api {

// Reads a whole JSON body into the values of `fields`.
//
// The body must be exactly one strict RFC 8259 value, with only blanks,
// tabs, line feeds and carriage returns around it, nested at most 128
// levels: otherwise BodyRejection::syntax. The value must be an object or
// the positional array of the field values: keys match exactly, unknown
// keys are skipped with their values, a repeated field, a missing required
// field, a value of the wrong kind or too few array elements give
// BodyRejection::data; more array elements than fields are a syntax
// failure. The record is judged where it ends in the byte stream, so a
// record that does not fit is a data failure even when bytes follow it.
[[nodiscard]] std::expected<FieldValues, BodyRejection> read_json_record(std::string_view body,
                                                                         std::span<const FieldSpec> fields);

}  // namespace mirn::api
