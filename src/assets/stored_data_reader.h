#pragma once

#include <expected>
#include <string>

#include "assets/page_asset.h"

namespace mirn::assets {

enum class InflateError {
  corrupt,    // the stored bytes are no valid stream of their method
  truncated,  // the stream ends before its end marker
  unknown_method,
};

// Decompresses the whole file into a new buffer on every call; nothing is
// cached, so the uncompressed page never stays in memory between requests.
[[nodiscard]] std::expected<std::string, InflateError> decompress_stored(const StoredData& data);

}  // namespace mirn::assets
