#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mirn::assets {

enum class StoredMethod : std::uint8_t {
  raw_deflate = 0,  // RFC 1951, no zlib or gzip wrapper
  zstd = 1,         // one zstd frame
  brotli = 2,       // one brotli stream (RFC 7932)
};

// The compressed bytes of one embedded file, as compiled into the program.
struct StoredData {
  std::span<const unsigned char> bytes;
  StoredMethod method;
};

using Sha256Digest = std::array<unsigned char, 32>;

// What a lookup in a page's table answers. Serving needs only name and
// data; digest and times describe the build.
struct PageAsset {
  std::string_view name;
  const StoredData* data;
  Sha256Digest digest;
  std::optional<std::uint64_t> last_modified;  // seconds since 1970 UTC
  std::optional<std::uint64_t> created;        // seconds since 1970 UTC
};

struct PageAssetEntry {
  std::string_view name;
  PageAsset (*accessor)();
};

// One embedded page: its files sorted by the bytes of their names (no
// leading slash), and the CSP sources ("'sha256-…'") of its scripts where
// the page's policy names them.
struct PageTable {
  std::span<const PageAssetEntry> entries;
  std::span<const std::string_view> script_hashes;
};

}  // namespace mirn::assets
