/*
 * Turns a parsed JSON value into a short phrase for error messages. Scalars show their value;
 * containers only their kind, so a message does not grow with their contents. Strings pass through
 * the escaper, which keeps quotes and control characters from breaking the line, and doubles
 * through the decimal formatter, which rearranges the digits of the shortest scientific form.
 */
#include "domain/settings/json_found.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace mirn::settings {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test; the
    // cast lets UTF-8 sequences through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 12> buffer{};
      std::snprintf(buffer.data(), buffer.size(), "\\u{%x}", static_cast<unsigned>(byte));
      out += buffer.data();
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string plain_shortest_decimal(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
  std::array<char, 64> buffer{};
  // Without a precision argument to_chars picks the fewest digits that round-trip. It writes no
  // terminator, so the view ends at result.ptr.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  // scientific is "[-]d[.ddd]e[+-]xx": gather the digits and the exponent.
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  // atoi accepts the leading plus of "+03"; the temporary string supplies the terminator it needs.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The decimal point sits after digit number (exponent + 1).
  const int point = exponent + 1;
  // 0.0001 is "1e-04": point is -3, so three zeros go between "0." and "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 8765 is "8.765e+03": four digits and point 4, so no padding. Zero has digit "0" and point 1,
    // giving "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case, since values above the int64 maximum would turn negative
    // there.
    case Kind::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Kind::number_float:
      return "floating point `" + plain_shortest_decimal(value.get<double>()) + "`";
    case Kind::string: {
      std::string out = "string \"";
      append_escaped(out, value.get_ref<const std::string&>());
      out.push_back('"');
      return out;
    }
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::binary:
      return "byte array";
    case Kind::discarded:
      break;
  }
  return "unit value";
}

}  // namespace mirn::settings
