#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirn::api {

// Why a JSON request body was not turned into its record, in the order in
// which a handler judges a body.
enum class BodyRejection {
  content_type,  // no JSON media type (judged before any body byte is read)
  too_large,     // more bytes than the route's body limit
  unreadable,    // the connection failed or timed out while reading
  syntax,        // not exactly one well-formed JSON value
  data,          // well-formed JSON that does not fit the record
};

// The HTTP status that answers a rejection: 415, 413, 400, 400, 422.
std::uint16_t rejection_status(BodyRejection rejection) noexcept;

// True when the first Content-Type value (none when the request has none)
// is printable, parses as a media type and names application/json or an
// application/*+json type; letter case is ignored, parameters are allowed.
bool is_json_content_type(std::optional<std::string_view> content_type) noexcept;

}  // namespace mirn::api
