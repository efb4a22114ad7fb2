#pragma once

#include <string_view>

#include "domain/settings/settings_texts.h"

// The German texts of the network area: the adapter choice and the firewall
// routines. A value stands in a sentence as {name} (text::fill_text); a
// sentence ending in ": " is followed by a detail (the cause).
namespace mirn::network::texts {

// The categories of a network profile the page shows, and the category of
// an adapter without a profile.
inline constexpr std::string_view kCategoryPublic = "Öffentlich";
inline constexpr std::string_view kCategoryPrivate = "Privat";
inline constexpr std::string_view kCategoryDomain = "Domänennetzwerk";
// The settings give a migrated network this category, below the network.
inline constexpr std::string_view kCategoryUnknown = settings::texts::kMigratedNetworkCategory;
inline constexpr std::string_view kProfileUnknown = "Netzwerkprofil unbekannt";

// The chosen adapter's network has no known profile: {interface} is the
// adapter's name; the hint names the profile file that can describe it.
inline constexpr std::string_view kNoKnownProfile = "Für das Netzwerk an {interface} ist kein Netzwerkprofil bekannt.";
inline constexpr std::string_view kProfileFileHint = " Beschreiben Sie es in der Profildatei {file}.";

inline constexpr std::string_view kPolicyOpenFailed = "Die Firewallrichtlinie konnte nicht geöffnet werden";
inline constexpr std::string_view kEnumerateFailed = "Die Firewallregeln konnten nicht aufgezählt werden";
inline constexpr std::string_view kRemoveFailed = "Eine vorhandene MIRN-Firewallregel konnte nicht entfernt werden";
inline constexpr std::string_view kTooManyRules = "Zu viele gleichnamige MIRN-Firewallregeln wurden gefunden.";

inline constexpr std::string_view kProgramPathFailed = "Der Programmpfad konnte nicht ermittelt werden: ";
inline constexpr std::string_view kStatusCheckFailed = "Firewallstatus konnte nicht geprüft werden: ";
inline constexpr std::string_view kNoRule = "Keine passende Firewallregel gefunden.";
inline constexpr std::string_view kConfigured = "Firewallregel ist für MIRN und TCP-Port {port} eingerichtet.";
inline constexpr std::string_view kRulesMismatch =
    "Die vorhandenen Firewallregeln passen nicht vollständig zu Programmpfad, Port und Sicherheitsumfang.";

// What the firewall in charge says about the recorded rule. {port},
// {manager} and {chain} stand for the port, the firewall's name and the
// chain that drops.
inline constexpr std::string_view kNoRuleNeeded =
    "Keine aktive Firewall blockiert TCP-Port {port}; eine Firewallregel ist nicht nötig.";
inline constexpr std::string_view kRuleUnconfirmed =
    "Laut Eintrag ist die Firewallregel für MIRN und TCP-Port {port} in {manager} eingerichtet; ohne "
    "Administratorrechte ließ sich das nicht bestätigen.";
inline constexpr std::string_view kNoRuleNeededUnconfirmed =
    "Laut Eintrag blockiert keine aktive Firewall TCP-Port {port}; ohne Administratorrechte ließ sich das nicht "
    "bestätigen.";
// No rule recorded, neither manager filters, and the kernel's ruleset
// cannot be read without administrator rights.
inline constexpr std::string_view kNoManagerUnconfirmed =
    "Weder firewalld noch ufw ist aktiv; ob eine andere Firewall TCP-Port {port} blockiert, ließ sich ohne "
    "Administratorrechte nicht prüfen.";
inline constexpr std::string_view kRuleMissing = "Die Firewallregel für MIRN und TCP-Port {port} fehlt in {manager}.";
inline constexpr std::string_view kManagerStopped =
    "Die Firewallregel wurde in {manager} eingerichtet, {manager} ist aber nicht mehr aktiv.";
inline constexpr std::string_view kManagerAppeared =
    "Beim Einrichten war keine Firewall aktiv; jetzt ist {manager} aktiv, die Firewallregel muss neu eingerichtet "
    "werden.";
inline constexpr std::string_view kForeignRulesetDrops =
    "Die fremde Firewallkette {chain} verwirft eingehende Verbindungen; MIRN ändert keine fremden Firewallregeln.";
inline constexpr std::string_view kRuleQueryFailed = "Die Firewallregel konnte bei der Firewall nicht geprüft werden";
// No rule, no firewall manager, and the program that reads the kernel's
// ruleset is missing: {program} is its name.
inline constexpr std::string_view kRulesetUnreadable =
    "Weder firewalld noch ufw ist aktiv, und das Programm {program} fehlt: ohne {program} lässt sich nicht prüfen, ob "
    "eine Firewall TCP-Port {port} blockiert. Bitte nftables installieren.";

inline constexpr std::string_view kRuleDescription = "Lokaler MIRN-Dateitransfer im eigenen Subnetz";
inline constexpr std::string_view kLocalSubnet = "LocalSubnet";

// The settings' own check says the same.
inline constexpr std::string_view kPortOutOfRange = settings::texts::kPortOutOfRange;
inline constexpr std::string_view kPromptCancelled = "Die Administratorabfrage wurde abgebrochen.";
inline constexpr std::string_view kPromptOpenFailed =
    "Die Administratorabfrage konnte nicht geöffnet werden (Systemfehler {code}).";
inline constexpr std::string_view kWaitFailed = "Auf die Administratoraktion konnte nicht gewartet werden.";
inline constexpr std::string_view kExitCodeUnreadable =
    "Der Status der Administratoraktion konnte nicht gelesen werden.";
inline constexpr std::string_view kActionFailed =
    "Das System konnte die Firewallaktion nicht ausführen (Fehlercode {code}).";

}  // namespace mirn::network::texts
