#pragma once

#include <string_view>

// What the page reads when the shell itself refuses a message.
namespace mirn::app::shell::bridge_texts {

inline constexpr std::string_view kMalformedMessage = "Ungültige Nachricht an das Programm.";
inline constexpr std::string_view kNotAllowedHere = "Diese Seite darf das Programm nicht ansprechen.";
inline constexpr std::string_view kNotReady = "Das Programm ist noch nicht bereit.";
inline constexpr std::string_view kOperationNotAllowed = "Diese Fensteroperation ist nicht erlaubt: ";
inline constexpr std::string_view kNoAnswer = "Der Befehl hat keine Antwort geliefert.";

}  // namespace mirn::app::shell::bridge_texts
