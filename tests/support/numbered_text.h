#pragma once

// "f" + std::to_string(i) writes the number first and then inserts the
// prefix in front of it; g++ 12 optimising sees that insert as a copy that
// may overlap and warns (-Wrestrict), though it never does. Appending the
// number to the prefix gives the same text without the warning.

#include <string>
#include <string_view>

namespace mirn::testing {

inline std::string numbered(std::string_view prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

}  // namespace mirn::testing
