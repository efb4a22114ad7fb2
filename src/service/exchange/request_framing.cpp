#include "service/exchange/request_framing.h"

#include <algorithm>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace mirn::service {
namespace {

namespace http = boost::beast::http;
using boost::beast::iequals;

constexpr std::string_view kWhitespace = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

// RFC 9110 tchar.
bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

struct CodingList {
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool ends_chunked = false;
};

// Empty list elements are allowed and skipped. A coding's parameters are
// not looked into: no coding with parameters is decoded here, and chunked
// has none.
std::expected<CodingList, FramingRefusal> read_codings(std::string_view list) {
  CodingList read;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view element = trimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (element.empty()) continue;
    const auto semicolon = element.find(';');
    const std::string_view name = trimmed(element.substr(0, semicolon));
    if (!is_token(name)) return std::unexpected(FramingRefusal::malformed);
    const bool chunked = iequals(name, "chunked");
    if (chunked && semicolon != std::string_view::npos) return std::unexpected(FramingRefusal::malformed);
    ++read.codings;
    if (chunked) ++read.chunked;
    read.ends_chunked = chunked;
  }
  return read;
}

}  // namespace

std::expected<void, FramingRefusal> judge_framing(const http::request_header<>& header, bool folded) {
  auto [first, last] = header.equal_range(http::field::transfer_encoding);
  if (first == last) return {};
  // An HTTP/1.0 recipient cannot rely on a sender knowing the coding.
  if (folded || header.version() < 11) return std::unexpected(FramingRefusal::malformed);
  std::string list;
  for (auto field = first; field != last; ++field) {
    if (!list.empty()) list += ',';
    list.append(field->value());
  }
  const auto codings = read_codings(list);
  if (!codings) return std::unexpected(codings.error());
  // Without chunked last the body's end cannot be found; chunked twice is
  // a body no sender may send.
  if (!codings->ends_chunked || codings->chunked > 1) return std::unexpected(FramingRefusal::malformed);
  if (codings->codings > 1) return std::unexpected(FramingRefusal::unsupported_coding);
  return {};
}

bool folds_transfer_encoding(std::string_view header_bytes) {
  bool in_transfer_encoding = false;
  while (!header_bytes.empty()) {
    const auto end = header_bytes.find('\n');
    std::string_view line = header_bytes.substr(0, end);
    header_bytes = end == std::string_view::npos ? std::string_view{} : header_bytes.substr(end + 1);
    if (line.empty() || line == "\r") break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_transfer_encoding) return true;
      continue;
    }
    const auto colon = line.find(':');
    in_transfer_encoding = colon != std::string_view::npos && iequals(line.substr(0, colon), "transfer-encoding");
  }
  return false;
}

}  // namespace mirn::service
