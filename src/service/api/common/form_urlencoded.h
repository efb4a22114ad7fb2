#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirn::api {

struct FormPair {
  std::string name;
  std::string value;
  bool operator==(const FormPair&) const = default;
};

// Decodes application/x-www-form-urlencoded text as the WHATWG URL Standard
// does: pieces split at "&" (empty ones skipped), name and value split at
// the first "=", "+" read as a blank, percent escapes resolved, and the
// bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

// The query of a request target: everything after the first "?", empty
// when there is none.
std::string_view query_of_target(std::string_view target) noexcept;

}  // namespace mirn::api
