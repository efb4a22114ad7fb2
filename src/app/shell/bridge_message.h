#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirn::app::shell {

// One message of the page: {"kind":"command"|"shell","name":…,"args":{…}}.
struct BridgeMessage {
  enum class Kind { command, shell };
  Kind kind;
  std::string name;
  std::string args_json;  // compact; "{}" when the page sent none
};

// Reads the JSON text of a posted message. The error is the text the page
// receives.
[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json);

// The value the page's promise resolves with for a command's answer:
// {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string command_answer_json(bool ok, std::string_view body);

}  // namespace mirn::app::shell
