#include "common/ids.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace mirn {

namespace {
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

std::string bytes_to_hex(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    auto value = std::to_integer<unsigned>(b);
    out.push_back(kHexDigits[value >> 4]);
    out.push_back(kHexDigits[value & 0x0F]);
  }
  return out;
}

std::string base64url_encode(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16 |
                          std::to_integer<std::uint32_t>(bytes[i + 1]) << 8 |
                          std::to_integer<std::uint32_t>(bytes[i + 2]);
    out.push_back(kBase64Url[(group >> 18) & 0x3F]);
    out.push_back(kBase64Url[(group >> 12) & 0x3F]);
    out.push_back(kBase64Url[(group >> 6) & 0x3F]);
    out.push_back(kBase64Url[group & 0x3F]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16;
  if (rest == 2) group |= std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
  out.push_back(kBase64Url[(group >> 18) & 0x3F]);
  out.push_back(kBase64Url[(group >> 12) & 0x3F]);
  if (rest == 2) out.push_back(kBase64Url[(group >> 6) & 0x3F]);
  return out;
}

std::string random_token(std::size_t byte_count) {
  std::vector<std::byte> bytes(byte_count);
  platform::fill_random(bytes);
  return base64url_encode(bytes);
}

std::string new_uuid_v4() {
  std::array<std::byte, 16> bytes{};
  platform::fill_random(bytes);
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
  std::string hex = bytes_to_hex(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

}  // namespace mirn
