#pragma once

// The names that the desktop page and the program must spell alike: the
// desktop commands, the error codes of their answers and the window events.
// The page keeps a copy of them (apps/desktop/src/page_contract.json); a test
// on each side holds its own names to that copy, so that a name added on one
// side only fails a test.

#include <string>
#include <string_view>
#include <vector>

namespace mirn::app {

struct PageContract {
  // Each list sorted by byte value.
  std::vector<std::string_view> commands;
  std::vector<std::string_view> error_codes;
  std::vector<std::string_view> events;
};

PageContract page_contract();

// The page's copy, byte for byte: two-space indented JSON
// {"commands":[…],"errorCodes":[…],"events":[…]} ending in a newline.
std::string page_contract_json();

}  // namespace mirn::app
