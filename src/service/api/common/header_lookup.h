#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>

namespace mirn::api {

// The printable rule for header values that the phone API reads itself:
// every byte is visible ASCII or a blank (0x20 to 0x7E) or a horizontal tab.
// The HTTP parser lets bytes 0x80 to 0xFF through, so this is checked here.
constexpr bool is_printable_header_value(std::string_view value) noexcept {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// The value of the first header `name` as received, none when it is absent.
// Repeated headers are never joined: the phone API reads the first one.
std::optional<std::string_view> first_header(const boost::beast::http::fields& headers, boost::beast::http::field name);
std::optional<std::string_view> first_header(const boost::beast::http::fields& headers, std::string_view name);

}  // namespace mirn::api
