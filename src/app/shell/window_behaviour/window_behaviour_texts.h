#pragma once

#include <string_view>

// Why the window's behaviour could not be set up.
namespace mirn::app::shell::window_behaviour_texts {

inline constexpr std::string_view kNoMainWindow = "Das Hauptfenster fehlt; das Tray-Symbol wurde nicht angelegt.";

}  // namespace mirn::app::shell::window_behaviour_texts
