#pragma once

// The fixed German sentences of the desktop program without its window:
// what the desktop commands answer with and the operation labels of their
// logged failures, the firewall detail before a check, what the diagnostics
// file says of itself, and why the program could not start. A value stands
// in a sentence as {name} (text::fill_text).

#include <string_view>

namespace mirn::app::texts {

inline constexpr std::string_view kCommandFailureLog =
    "Desktop-Befehl fehlgeschlagen; internes Detail wird nicht protokolliert";

inline constexpr std::string_view kActiveTransfers = "Mindestens eine Übertragung ist noch aktiv.";
inline constexpr std::string_view kBroadShare = "Eine sehr breit gewählte Freigabe muss ausdrücklich bestätigt werden.";
inline constexpr std::string_view kDiagnosticsExportFailed = "Die Diagnose konnte nicht gespeichert werden.";
inline constexpr std::string_view kFirewallConfigurationFailed = "Die Firewallregel konnte nicht eingerichtet werden.";
inline constexpr std::string_view kFirewallNotConfirmed =
    "Die Firewallregel wurde angelegt, konnte danach aber nicht bestätigt werden.";
inline constexpr std::string_view kNetworkUnavailable = "Keine geeignete private Netzwerkschnittstelle ist verfügbar.";
inline constexpr std::string_view kNetworkUntrusted = "Dieses Netzwerk ist noch nicht als vertrauenswürdig bestätigt.";
inline constexpr std::string_view kServiceAlreadyRunning = "Der Dienst läuft bereits.";
inline constexpr std::string_view kSettingsNeedStoppedService =
    "Einstellungen können nur bei gestopptem Dienst geändert werden.";
inline constexpr std::string_view kTrustedNetworksNeedStoppedService =
    "Vertrauenswürdige Netzwerke können nur bei gestopptem Dienst geändert werden.";
inline constexpr std::string_view kFirewallNeedsStoppedService =
    "Die Firewallregel kann nur bei gestopptem Dienst geändert werden.";
inline constexpr std::string_view kServiceNotRunning = "Der Dienst läuft nicht.";
inline constexpr std::string_view kServiceStartFailed = "Der Dienst konnte nicht gestartet werden.";
inline constexpr std::string_view kSessionNotFound = "Die Sitzung wurde nicht gefunden.";
inline constexpr std::string_view kSettingsSaveFailed = "Die Einstellungen konnten nicht gespeichert werden.";
inline constexpr std::string_view kTrustListSaveFailed = "Die Vertrauensliste konnte nicht gespeichert werden.";
inline constexpr std::string_view kTrustedNetworkSaveFailed =
    "Das bestätigte Netzwerk konnte nicht gespeichert werden.";
inline constexpr std::string_view kSharePreparationFailed =
    "Die Freigabeordner konnten nicht sicher vorbereitet werden.";
inline constexpr std::string_view kShareValidationFailed = "Die Freigaben konnten nicht geprüft werden.";
inline constexpr std::string_view kUnsavedChanges = "Es gibt ungespeicherte Änderungen.";

// The firewall detail before the first check, and the check's detail when
// its job did not end.
inline constexpr std::string_view kFirewallNotChecked = "Firewallstatus wurde noch nicht geprüft.";
inline constexpr std::string_view kFirewallJobNotFinished = "die Hintergrundaufgabe wurde nicht beendet";

// The diagnostics file's word on what it leaves out.
inline constexpr std::string_view kDiagnosticsPrivacy =
    "Keine Pfade, Netzwerkkennungen, IP-Adressen, Dateilisten, Dateiinhalte, Zugangscodes oder Sitzungstoken "
    "enthalten.";

// The start that failed, on standard error: {cause} is one of the start's
// failures below, or the shell's.
inline constexpr std::string_view kStartFailed = "MIRN konnte nicht gestartet werden: {cause}";
inline constexpr std::string_view kConfigurationFolderUnresolved =
    "Der Konfigurationsordner konnte nicht bestimmt werden.";
inline constexpr std::string_view kUnknownStartFailure = "Unbekannter Fehler beim Start.";

// Operation labels of logged failures.
namespace operations {
inline constexpr std::string_view kDiagnosticsSerialization = "diagnostics serialization";
inline constexpr std::string_view kDiagnosticsTask = "diagnostics task";
inline constexpr std::string_view kDiagnosticsWrite = "diagnostics write";
inline constexpr std::string_view kFirewallTask = "firewall task";
inline constexpr std::string_view kFirewallConfiguration = "firewall configuration";
inline constexpr std::string_view kFirewallVerification = "firewall verification";
inline constexpr std::string_view kNetworkSelectionTask = "network selection task";
inline constexpr std::string_view kNetworkSelection = "network selection";
inline constexpr std::string_view kServiceStart = "service start";
inline constexpr std::string_view kSettingsRecoveryBackup = "settings recovery backup";
inline constexpr std::string_view kSettingsSave = "settings save";
inline constexpr std::string_view kTrustedNetworkRemoval = "trusted network removal";
inline constexpr std::string_view kTrustedNetworkSave = "trusted network save";
// Not a failure of the command: the start goes on without the renewal.
inline constexpr std::string_view kTrustedNetworkRenewal = "trusted network renewal";
inline constexpr std::string_view kSharePreparationTask = "share preparation task";
inline constexpr std::string_view kSharePreparation = "share preparation";
inline constexpr std::string_view kShareValidationTask = "share validation task";
}  // namespace operations

// Step labels of a failed service start: a port that is taken and an inbox
// whose work folder could not be made are mended in different places.
namespace steps {
inline constexpr std::string_view kListener = "listener";
inline constexpr std::string_view kServiceState = "service_state";
}  // namespace steps

// The shell's own answers (plain texts, no code).
inline constexpr std::string_view kUnknownCommand = "Unbekannter Befehl: ";
inline constexpr std::string_view kNoAppState = "Der Anwendungszustand ist nicht verfügbar.";
inline constexpr std::string_view kArgumentsNotObject = "Die Befehlsargumente müssen ein JSON-Objekt sein.";
inline constexpr std::string_view kArgumentMissing = "Fehlendes Argument: ";
inline constexpr std::string_view kArgumentInvalid = "Ungültiges Argument: ";
inline constexpr std::string_view kCommandAborted = "Der Befehl wurde abgebrochen.";

}  // namespace mirn::app::texts
