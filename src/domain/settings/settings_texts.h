#pragma once

#include <string_view>

// The fixed German sentences of the settings area, in one place. A value
// stands in a sentence as {name} (text::fill_text); a sentence ending in
// ": " is followed by a detail: a system text or a path.
namespace mirn::settings::texts {

// Validation of a configuration.
inline constexpr std::string_view kPortOutOfRange = "Der Port muss zwischen 1024 und 65535 liegen.";
inline constexpr std::string_view kProfileCount = "Es muss zwischen einem und 32 Freigabeprofilen geben.";
inline constexpr std::string_view kProfileIdInvalid = "Eine Profil-ID ist ungültig oder mehrfach gespeichert.";
inline constexpr std::string_view kProfileNameInvalid = "Ein Profilname ist ungültig.";
inline constexpr std::string_view kProfileNameRepeated = "Ein Profilname ist mehrfach gespeichert.";
inline constexpr std::string_view kProfileAdapterIdInvalid = "Eine Netzwerkschnittstellen-ID im Profil ist ungültig.";
inline constexpr std::string_view kActiveProfileMissing = "Das aktive Freigabeprofil existiert nicht.";
inline constexpr std::string_view kTooManyTrustedNetworks = "Es sind zu viele vertrauenswürdige Netzwerke gespeichert.";
inline constexpr std::string_view kNetworkIdInvalid = "Eine gespeicherte Netzwerk-ID ist ungültig.";
inline constexpr std::string_view kNetworkIdRepeated = "Eine Netzwerk-ID ist mehrfach gespeichert.";
inline constexpr std::string_view kNetworkNameInvalid = "Ein gespeicherter Netzwerkname ist ungültig.";
inline constexpr std::string_view kNetworkCategoryInvalid = "Eine gespeicherte Netzwerkkategorie ist ungültig.";
inline constexpr std::string_view kNetworkLastUsedInvalid =
    "Der Zeitpunkt der letzten Netzwerkverwendung ist ungültig.";
inline constexpr std::string_view kUploadLimitZero = "Das Uploadlimit muss größer als null sein.";
inline constexpr std::string_view kInboxBytesZero = "Das Gesamtlimit des Upload-Eingangs muss größer als null sein.";
inline constexpr std::string_view kInboxFilesZero = "Das Dateilimit des Upload-Eingangs muss größer als null sein.";
inline constexpr std::string_view kUploadLimitAboveInbox =
    "Das Uploadlimit pro Datei darf das Gesamtlimit des Upload-Eingangs nicht überschreiten.";
inline constexpr std::string_view kNoShareEnabled = "Mindestens eine Freigabe muss aktiviert sein.";
inline constexpr std::string_view kDownloadFolderMissing = "Für Downloads fehlt ein Ordner.";
inline constexpr std::string_view kUploadFolderMissing = "Für Uploads fehlt ein Eingangsordner.";

// Loading: the two warnings wrap a {detail}.
inline constexpr std::string_view kReadFailedWarning =
    "Die gespeicherten Einstellungen konnten nicht gelesen werden ({detail}). Sichere Standardwerte sind aktiv; die "
    "vorhandene settings.json wurde unverändert behalten.";
inline constexpr std::string_view kUnusableWarning =
    "Die gespeicherten Einstellungen sind nicht verwendbar ({detail}). Sichere Standardwerte sind aktiv; die "
    "vorhandene settings.json wurde unverändert behalten.";
inline constexpr std::string_view kFileTooLarge = "Die Einstellungsdatei ist größer als 1 MiB.";
inline constexpr std::string_view kRootNotObject = "Die Wurzel der Einstellungsdatei muss ein JSON-Objekt sein.";
inline constexpr std::string_view kVersionNotInteger = "Das Feld version muss eine nichtnegative ganze Zahl sein.";
inline constexpr std::string_view kVersionTooLarge = "Die Konfigurationsversion ist zu groß.";
inline constexpr std::string_view kSchemaNewer =
    "Konfigurationsschema {version} ist neuer als das unterstützte Schema 4.";
inline constexpr std::string_view kTrustedNetworksNotList = "Das Feld trustedNetworks muss eine Liste sein.";
inline constexpr std::string_view kTrustedNetworkNotText =
    "Version 2 erwartet Netzwerk-IDs als Text in trustedNetworks.";
inline constexpr std::string_view kFieldsInvalid = "Die Einstellungsfelder sind ungültig: ";
inline constexpr std::string_view kSemanticsInvalid = "Die Einstellungen sind semantisch ungültig: ";
inline constexpr std::string_view kMigratedNetworkName = "Migriertes Netzwerk {number}";
inline constexpr std::string_view kMigratedNetworkCategory = "Unbekannt";

// Storing and the recovery copy.
inline constexpr std::string_view kInvalidConfigPath = "Ungültiger Konfigurationspfad.";
inline constexpr std::string_view kBackupSourceFailed =
    "Die beschädigten Einstellungen konnten vor dem Ersetzen nicht gesichert werden: ";
inline constexpr std::string_view kBackupCreateFailed =
    "Die Wiederherstellungskopie der Einstellungen konnte nicht angelegt werden: ";
inline constexpr std::string_view kBackupWriteFailed =
    "Die Wiederherstellungskopie der Einstellungen konnte nicht geschrieben werden: ";
inline constexpr std::string_view kTooManyBackups =
    "Es existieren bereits zu viele Wiederherstellungskopien der Einstellungen.";

}  // namespace mirn::settings::texts
