#include "arguments.h"

#include <charconv>
#include <string_view>

#include <boost/asio/ip/address_v4.hpp>

namespace mirn::test_server {
namespace {

template <class Number>
bool parse_number(std::string_view text, Number& out, Number max) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty() || value > max) return false;
  out = static_cast<Number>(value);
  return true;
}

bool parse_address(std::string_view text, Arguments& out) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(std::string{text.substr(0, slash)}, error);
  if (error) return false;
  out.address = address.to_uint();
  return parse_number<std::uint8_t>(text.substr(slash + 1), out.prefix_length, 32);
}

}  // namespace

std::expected<Arguments, std::string> parse_arguments(std::span<char* const> arguments) {
  Arguments parsed;
  bool address_given = false;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    if (i + 1 >= arguments.size()) return std::unexpected("missing value after " + std::string{name});
    const std::string_view value = arguments[i + 1];
    if (name == "--settings") {
      parsed.settings_path = value;
    } else if (name == "--address") {
      if (!parse_address(value, parsed)) return std::unexpected("bad --address, expected A.B.C.D/PREFIX");
      address_given = true;
    } else if (name == "--port") {
      if (!parse_number<std::uint16_t>(value, parsed.port, 65535)) return std::unexpected("bad --port");
      parsed.port_given = true;
    } else {
      return std::unexpected("unknown argument " + std::string{name});
    }
  }
  if (parsed.settings_path.empty() || !address_given) {
    return std::unexpected("usage: mirn_test_server --settings FILE --address A.B.C.D/PREFIX [--port N]");
  }
  return parsed;
}

}  // namespace mirn::test_server
