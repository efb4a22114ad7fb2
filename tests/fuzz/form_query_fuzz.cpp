// Form and query decoding: every decoded name and value is valid UTF-8
// (invalid bytes become U+FFFD), a target's query is a suffix of it, and the
// query readers fill their records as their field kinds promise.

#include <algorithm>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/record_kinds.h"
#include "service/api/common/form_urlencoded.h"
#include "service/api/common/query_record_reader.h"
#include "service/api/common/request_readers.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  const std::string_view target = mirn::fuzz::as_text(data, size);
  const std::string_view query = mirn::api::query_of_target(target);
  check(target.ends_with(query), "the query is the end of the target");
  check(query.empty() || target[target.size() - query.size() - 1] == '?', "the query follows a question mark");

  const auto pairs = mirn::api::parse_form_urlencoded(query);
  const auto separators = static_cast<std::size_t>(std::count(query.begin(), query.end(), '&'));
  check(pairs.size() <= separators + 1, "no more pairs than pieces");
  for (const auto& pair : pairs) {
    check(mirn::text::is_valid_utf8(pair.name), "a decoded name is UTF-8");
    check(mirn::text::is_valid_utf8(pair.value), "a decoded value is UTF-8");
  }

  if (auto record = mirn::api::read_query_record(query, mirn::fuzz::kEveryKind)) {
    mirn::fuzz::check_record(mirn::fuzz::kEveryKind, *record);
  }
  (void)mirn::api::read_listing_query(query);
  (void)mirn::api::read_download_query(query);
  if (auto number = mirn::api::parse_unsigned_decimal(query)) {
    const std::string_view digits = query.starts_with('+') ? query.substr(1) : query;
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    check(std::to_string(*number) == significant, "an accepted number is its digits' value");
  }
  return 0;
}
