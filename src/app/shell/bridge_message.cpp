#include "app/shell/bridge_message.h"

#include <nlohmann/json.hpp>

#include "app/shell/shell_texts.h"

namespace mirn::app::shell {

[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json) {
  const auto fail = [] { return std::unexpected(std::string(shell_texts::kMalformedMessage)); };
  const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return fail();
  const auto kind = message.find("kind");
  const auto name = message.find("name");
  if (kind == message.end() || !kind->is_string() || name == message.end() || !name->is_string()) return fail();

  BridgeMessage parsed{.kind = BridgeMessage::Kind::command, .name = name->get<std::string>(), .args_json = "{}"};
  if (*kind == "shell") {
    parsed.kind = BridgeMessage::Kind::shell;
  } else if (*kind != "command") {
    return fail();
  }
  const auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail();
    parsed.args_json = args->dump();
  }
  return parsed;
}

std::string command_answer_json(bool ok, std::string_view body) {
  std::string answer = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  answer += body;
  answer += '}';
  return answer;
}

}  // namespace mirn::app::shell
