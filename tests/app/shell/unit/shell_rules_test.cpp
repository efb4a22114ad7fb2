/*
 * Checks rules of the shell that need no window: which addresses belong to the app, when
 * automation may be switched on, and how messages from the page are read and command answers
 * written. Each rule is a function of its arguments, so the tests are mostly tables of inputs with
 * the expected result.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/automation_switch.h"
#include "app/shell/bridge_message.h"
#include "app/shell/navigation_policy.h"

namespace mirn::app::shell {
namespace {

TEST(NavigationPolicy, OnlyTheAppOriginIsInside) {
  const std::pair<const char*, bool> cases[] = {
      {"mirn://app/", true},
      {"mirn://app/index.html", true},
      {"mirn://app/assets/x.js?v=1#top", true},
      {"mirn://app", false},
      {"mirn://app.example/", false},
      {"mirn://app@evil/", false},
      {"mirn://app:80/", false},
      {"mirn://other/index.html", false},
      {"MIRN://app/", false},
      {"http://127.0.0.1:8765/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, inside] : cases) EXPECT_EQ(is_app_uri(uri), inside) << uri;
}

// Only the exact text "1" switches automation on; "true" and "1 " with a trailing space do not. A
// plain root user is allowed, a process whose effective user differs from its real one is not.
TEST(AutomationSwitch, OnlyOneAndNeverElevated) {
  const ProcessIdentity user{.real_uid = 1000, .effective_uid = 1000, .started_by_pkexec = false};
  const ProcessIdentity root{.real_uid = 0, .effective_uid = 0, .started_by_pkexec = false};
  const ProcessIdentity setuid{.real_uid = 1000, .effective_uid = 0, .started_by_pkexec = false};
  // Has the same ids as root, so only the pkexec flag can make the difference.
  const ProcessIdentity pkexec{.real_uid = 0, .effective_uid = 0, .started_by_pkexec = true};
  struct Case {
    std::optional<std::string_view> variable;
    ProcessIdentity identity;
    bool allowed;
  };
  const Case cases[] = {
      {"1", user, true},  {"1", root, true}, {"1", setuid, false},  {"1", pkexec, false}, {std::nullopt, user, false},
      {"0", user, false}, {"", user, false}, {"true", user, false}, {"1 ", user, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(automation_allowed(c.variable, c.identity), c.allowed)
        << (c.variable ? std::string(*c.variable) : "unset") << " uid " << c.identity.real_uid << " euid "
        << c.identity.effective_uid << " pkexec " << c.identity.started_by_pkexec;
  }
}

TEST(BridgeMessage, ReadsCommandsAndShellOperations) {
  const auto command =
      parse_bridge_message(R"({"kind":"command","name":"get_service_status","args":{"b":1,"a":[true]}})");
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->kind, BridgeMessage::Kind::command);
  EXPECT_EQ(command->name, "get_service_status");
  // The arguments are parsed and written out again, and nlohmann::json sorts object keys, so "a"
  // now stands before "b".
  EXPECT_EQ(command->args_json, R"({"a":[true],"b":1})");

  const auto shell = parse_bridge_message(R"({"kind":"shell","name":"window.innerSize"})");
  ASSERT_TRUE(shell.has_value());
  EXPECT_EQ(shell->kind, BridgeMessage::Kind::shell);
  EXPECT_EQ(shell->args_json, "{}");

  // A null "args" counts like a missing one: both give the empty object.
  const auto null_args = parse_bridge_message(R"({"kind":"command","name":"x","args":null})");
  ASSERT_TRUE(null_args.has_value());
  EXPECT_EQ(null_args->args_json, "{}");
}

TEST(BridgeMessage, RefusesAnythingElseWithOneText) {
  // Covers text that is not JSON, JSON that is no object, a missing or mistyped field, an unknown
  // kind, arguments that are no object, and a missing closing brace.
  const char* cases[] = {
      "",
      "null",
      "\"get_service_status\"",
      "[]",
      R"({"name":"x"})",
      R"({"kind":"command"})",
      R"({"kind":"command","name":7})",
      R"({"kind":"event","name":"x"})",
      R"({"kind":"command","name":"x","args":[1]})",
      R"({"kind":"command","name":"x","args":"{}"})",
      R"({"kind":"command","name":"x")",
  };
  for (const char* text : cases) {
    const auto message = parse_bridge_message(text);
    ASSERT_FALSE(message.has_value()) << text;
    EXPECT_EQ(message.error(), "Ungültige Nachricht an das Programm.") << text;
  }
}

// The body is JSON already and goes in as it is, under "value" on success and under "error" on
// failure; it is not quoted again.
TEST(BridgeMessage, CommandAnswersWrapTheBody) {
  EXPECT_EQ(command_answer_json(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(command_answer_json(false, R"({"code":"X","message":"m","context":null})"),
            R"({"ok":false,"error":{"code":"X","message":"m","context":null}})");
}

}  // namespace
}  // namespace mirn::app::shell
