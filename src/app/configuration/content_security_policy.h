#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirn::app {

// The custom scheme and host the page is served from; the only endpoint
// the shell answers, so also the only one the page may connect to.
inline constexpr std::string_view kAppScheme = "mirn";
inline constexpr std::string_view kAppOrigin = "mirn://app";

// The desktop page's policy, script-src extended by `script_hashes`
// ("'sha256-…'" sources).
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace mirn::app
