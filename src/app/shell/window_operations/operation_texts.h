#pragma once

#include <string_view>

// Why a window operation of the page was refused. A value stands in a
// sentence as {name} (text::fill_text).
namespace mirn::app::shell::operation_texts {

inline constexpr std::string_view kBadArguments = "Ungültige Angaben für die Fensteroperation {operation}";
inline constexpr std::string_view kOnlyFolderPicker = "Der Öffnen-Dialog wählt nur Ordner aus.";
inline constexpr std::string_view kNoWindow = "Das Hauptfenster ist nicht vorhanden.";
inline constexpr std::string_view kNoNotificationService = "Es ist kein Benachrichtigungsdienst erreichbar.";
inline constexpr std::string_view kTestDialogsUnreadable = "Die Testantworten für Dialoge sind nicht lesbar.";

}  // namespace mirn::app::shell::operation_texts
