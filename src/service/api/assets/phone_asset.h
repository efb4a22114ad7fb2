#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mirn::api {

enum class StoredMethod : std::uint8_t {
  raw_deflate = 0,  // RFC 1951, no zlib or gzip wrapper
  zstd = 1,         // one zstd frame
};

// The compressed bytes of one embedded file, as compiled into the program.
struct StoredData {
  std::span<const unsigned char> bytes;
  StoredMethod method;
};

using Sha256Digest = std::array<unsigned char, 32>;

// What a lookup in the phone-page table answers. The serving path needs
// only name and data; digest and times describe the build.
struct PhoneAsset {
  std::string_view name;
  const StoredData* data;
  Sha256Digest digest;
  std::optional<std::uint64_t> last_modified;  // seconds since 1970 UTC
  std::optional<std::uint64_t> created;        // seconds since 1970 UTC
};

struct PhoneAssetEntry {
  std::string_view name;
  PhoneAsset (*accessor)();
};

}  // namespace mirn::api
