#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mirn {

// Lower-case UUID version 4 text, from the system random source.
std::string new_uuid_v4();

// n random bytes as URL-safe Base64 without padding (32 bytes give 43
// characters, 24 bytes give 32).
std::string random_token(std::size_t byte_count);

std::string base64url_encode(std::span<const std::byte> bytes);

// Two lower-case hexadecimal digits per byte, no separators.
std::string bytes_to_hex(std::span<const std::byte> bytes);
inline std::string bytes_to_hex(std::string_view bytes) {
  return bytes_to_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace mirn
