#pragma once

#include <string_view>

namespace mirn::app::shell {

struct ShellCore;

// True for mirn://app/ and everything below it, nothing else.
bool is_app_uri(std::string_view uri) noexcept;

// Keeps the view on the app origin: refuses every other navigation and
// every new window, and turns off the context menu.
void install_navigation_policy(ShellCore& core);

}  // namespace mirn::app::shell
