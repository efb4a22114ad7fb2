#pragma once

// How a request's body is framed, judged from its header before any body
// byte is read. Only a length or the chunked coding alone frame a body the
// service can find the end of; with anything else the bytes after the
// header could be a body or the next request, so such a request is
// answered and the connection closed, nothing after it read.

#include <expected>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace mirn::service {

enum class FramingRefusal {
  // Not a body the service can delimit: a coding list that does not end
  // in chunked, chunked twice, chunked with parameters, a folded field,
  // Transfer-Encoding in HTTP/1.0, a list that is no list of codings.
  malformed,
  // Ends in chunked, but a coding before it is one the service does not
  // decode (gzip, deflate, ...).
  unsupported_coding,
};

// Judges the request's Transfer-Encoding fields, all of them together as
// one list. `folded` tells that a Transfer-Encoding field was continued
// on a line of its own (see folds_transfer_encoding).
std::expected<void, FramingRefusal> judge_framing(const boost::beast::http::request_header<>& header, bool folded);

// Whether `header_bytes`, a request head as it came off the wire (or the
// part of it that holds its fields), continues a Transfer-Encoding field
// on a line that begins with a space or a tab. The parser joins such lines
// into one value, so it cannot be told from the parsed header.
bool folds_transfer_encoding(std::string_view header_bytes);

}  // namespace mirn::service
