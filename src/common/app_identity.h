#pragma once

#include <string_view>

namespace mirn {

// Who the program is: the name users see, the version it reports and the
// identifier that names its configuration and state folders.
inline constexpr std::string_view kProductName = "MIRN";
inline constexpr std::string_view kAppVersion = "0.3.0-rc.2";
inline constexpr std::string_view kAppIdentifier = "de.mirn.desktop";

}  // namespace mirn
