#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mirn::text {

// One value of a sentence: `name` stands in it as "{name}".
struct TextValue {
  std::string_view name;
  std::string_view value;
};

// The sentence with each "{name}" of `values` replaced by its value, in one
// pass, so that a value is never read as a placeholder itself. A brace that
// names no value stays as it is.
[[nodiscard]] std::string fill_text(std::string_view sentence, std::initializer_list<TextValue> values);

}  // namespace mirn::text
