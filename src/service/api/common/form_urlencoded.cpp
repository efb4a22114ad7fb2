#include "service/api/common/form_urlencoded.h"

#include <algorithm>

#include "common/text.h"
#include "service/api/common/percent_decoding.h"

namespace mirn::api {
namespace {

// "+" becomes a blank before the escapes are resolved, so that "%2B" stays
// a plus sign; a "%" without two hex digits stays as it is.
std::string decode_form_text(std::string_view text) {
  std::string blanks(text);
  std::ranges::replace(blanks, '+', ' ');
  return text::replace_invalid_utf8(*percent_decode(blanks, BrokenEscape::keep));
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  while (!input.empty()) {
    auto end = input.find('&');
    std::string_view piece = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (piece.empty()) continue;
    auto equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
    pairs.push_back({decode_form_text(name), decode_form_text(value)});
  }
  return pairs;
}

std::string_view query_of_target(std::string_view target) noexcept {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return target.substr(mark + 1);
}

}  // namespace mirn::api
