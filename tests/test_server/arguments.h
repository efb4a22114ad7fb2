#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace mirn::test_server {

struct Arguments {
  std::string settings_path;
  std::uint32_t address = 0;  // host order
  std::uint8_t prefix_length = 0;
  std::uint16_t port = 0;
  bool port_given = false;
};

// --settings FILE --address A.B.C.D/PREFIX [--port N]
[[nodiscard]] std::expected<Arguments, std::string> parse_arguments(std::span<char* const> arguments);

}  // namespace mirn::test_server
