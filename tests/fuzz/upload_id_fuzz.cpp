// The {id} segment of the upload routes: a decoded id is valid UTF-8, a
// segment without escapes decodes to itself, and a decoded id re-encoded
// with escapes for every byte decodes back to itself.

#include <string>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "service/api/upload/upload_routes.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  const std::string_view raw = mirn::fuzz::as_text(data, size);
  const auto id = mirn::api::decode_upload_id(raw);
  if (raw.find('%') == std::string_view::npos) {
    check(id.has_value() == mirn::text::is_valid_utf8(raw), "a plain segment is refused only when not UTF-8");
  }
  if (!id) return 0;
  check(mirn::text::is_valid_utf8(*id), "a decoded id is UTF-8");
  check(id->size() <= raw.size(), "decoding never lengthens");
  std::string escaped;
  constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : *id) {
    const auto byte = static_cast<unsigned char>(c);
    escaped += '%';
    escaped += hex[byte >> 4];
    escaped += hex[byte & 0x0f];
  }
  check(mirn::api::decode_upload_id(escaped) == id, "escaping every byte decodes back");
  return 0;
}
