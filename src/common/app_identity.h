#pragma once

#include <string_view>

namespace mirn {

// Who the program is: the name users see, the version it reports and the
// identifier that names its configuration and state folders.
inline constexpr std::string_view kProductName = "MIRN";
// The window's title and the tray's first tooltip.
inline constexpr std::string_view kProductTitle = "MIRN – Quorvelle";
inline constexpr std::string_view kProductDescription = "Lokaler Dateitransfer zwischen Desktop und Mobilgerät";
inline constexpr std::string_view kAppVersion = "0.3.0-rc.2";
inline constexpr std::string_view kAppIdentifier = "de.mirn.desktop";

}  // namespace mirn
