// The upload-offset header: an accepted offset is exactly the value of the
// digits sent (an optional "+", leading zeros allowed), and the header
// reader accepts no more than the number reader does.

#include <algorithm>
#include <string>

#include "fuzz/fuzz_check.h"
#include "service/api/upload/upload_offset.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  const std::string_view text = mirn::fuzz::as_text(data, size);
  const auto offset = mirn::api::parse_upload_offset(text);
  const auto from_header = mirn::api::upload_offset_of(text);
  check(!from_header || from_header == offset, "the header reader agrees with the number reader");
  check(!mirn::api::upload_offset_of(std::nullopt), "no header gives no offset");
  if (!offset) return 0;
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  check(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos,
        "an accepted offset is only digits");
  const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  check(std::to_string(*offset) == significant, "an accepted offset is its digits' value");
  return 0;
}
