/*
 * Checks that taking the launch token returns what the launcher left in the environment and
 * removes both variables that can carry it. XDG_ACTIVATION_TOKEN wins over DESKTOP_STARTUP_ID when
 * both hold a token.
 */
#include "app/shell/single_instance/launch_token.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirn::app::shell {
namespace {

// No value means unset, which is a different case from a variable set to the empty string.
void set_or_unset(const char* variable, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(variable, value->c_str(), 1);
  } else {
    ::unsetenv(variable);
  }
}

// Whatever the launcher set, nothing of it stays for the children.
TEST(LaunchToken, IsTakenOutOfTheEnvironmentTheWaylandOneFirst) {
  const struct {
    std::optional<std::string> wayland;
    std::optional<std::string> startup_id;
    std::string taken;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"wayland-token", "wayland-token", "wayland-token"},
      {"wayland-token", "x11-id_TIME5", "wayland-token"},
      {std::nullopt, "x11-id_TIME5", "x11-id_TIME5"},
      {"", "x11-id_TIME5", "x11-id_TIME5"},
      {"two words", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Both variables are written anew for each case, because the environment is shared by the
    // whole process.
    set_or_unset("XDG_ACTIVATION_TOKEN", c.wayland);
    set_or_unset("DESKTOP_STARTUP_ID", c.startup_id);
    EXPECT_EQ(take_launch_token(), c.taken) << c.wayland.value_or("-") << " " << c.startup_id.value_or("-");
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
  }
}

}  // namespace
}  // namespace mirn::app::shell
