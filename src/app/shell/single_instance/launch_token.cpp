#include "app/shell/single_instance/launch_token.h"

#include <cstdlib>

#include "app/shell/single_instance/instance_request.h"

namespace mirn::app::shell {

namespace {

constexpr const char* kWaylandTokenVariable = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

}  // namespace

std::string take_launch_token() {
  std::string token;
  // A launcher on Wayland sets both to the same token; the Wayland one is meant for the compositor in use.
  for (const char* variable : {kWaylandTokenVariable, kStartupIdVariable}) {
    const char* value = std::getenv(variable);
    if (token.empty() && value != nullptr) token = value;
    ::unsetenv(variable);
  }
  return is_activation_token(token) ? token : std::string();
}

}  // namespace mirn::app::shell
