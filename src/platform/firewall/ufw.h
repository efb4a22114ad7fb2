#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

// ufw, only ever at its fixed path and with an environment of our own.
inline constexpr const char* kUfwPath = "/usr/sbin/ufw";
inline constexpr const char* kUfwConfigFile = "/etc/ufw/ufw.conf";

bool ufw_installed();

// Each run of ufw below is ended when it takes longer than `time_limit`.

// Whether ufw filters right now, as `ufw status` says. Needs root.
[[nodiscard]] std::expected<bool, FirewallStatusCode> ufw_active(std::chrono::milliseconds time_limit);

// Whether ufw's configuration has it enabled: all that a user without
// administrator rights can learn.
bool ufw_enabled_in_config();

// `ufw allow proto tcp from <source> to any port <port> comment '<comment>'`
// and its `ufw delete` counterpart; deleting a rule that is not there
// succeeds.
[[nodiscard]] std::expected<void, FirewallStatusCode> ufw_allow(std::string_view source, std::string_view port,
                                                                std::string_view comment,
                                                                std::chrono::milliseconds time_limit);
[[nodiscard]] std::expected<void, FirewallStatusCode> ufw_delete(std::string_view source, std::string_view port,
                                                                 std::string_view comment,
                                                                 std::chrono::milliseconds time_limit);

// Whether ufw holds that rule among the rules added to it. Needs root.
[[nodiscard]] std::expected<bool, FirewallStatusCode> ufw_has_rule(std::string_view source, std::string_view port,
                                                                   std::string_view comment,
                                                                   std::chrono::milliseconds time_limit);

}  // namespace mirn::platform
