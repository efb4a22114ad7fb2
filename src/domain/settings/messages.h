/*
 * Holds German user texts as constexpr views on string literals, so they stay valid for the whole
 * run and need no allocation. Names ending in _prefix or _suffix are fragments to be joined with a
 * value or a detail; their edge spaces, colons and brackets belong to the finished sentence.
 * Limits appear in the wording as plain digits, so a changed limit needs its sentence changed by
 * hand.
 */
#pragma once

#include <string_view>

// The fixed German sentences of the settings area, in one place.
namespace mirn::settings::messages {

// Validation of a configuration.
inline constexpr std::string_view port_out_of_range = "Der Port muss zwischen 1024 und 65535 liegen.";
// Both ends count: 1 and 32 profiles are allowed.
inline constexpr std::string_view profile_count = "Es muss zwischen einem und 32 Freigabeprofilen geben.";
// One text covers two causes, a malformed id and a repeated one; names have a separate sentence
// for each.
inline constexpr std::string_view profile_id_invalid = "Eine Profil-ID ist ungültig oder mehrfach gespeichert.";
inline constexpr std::string_view profile_name_invalid = "Ein Profilname ist ungültig.";
inline constexpr std::string_view profile_name_repeated = "Ein Profilname ist mehrfach gespeichert.";
inline constexpr std::string_view profile_adapter_id_invalid = "Eine Netzwerkschnittstellen-ID im Profil ist ungültig.";
inline constexpr std::string_view active_profile_missing = "Das aktive Freigabeprofil existiert nicht.";
// Names no number, so it stays true if kMaxTrustedNetworks changes.
inline constexpr std::string_view too_many_trusted_networks =
    "Es sind zu viele vertrauenswürdige Netzwerke gespeichert.";
inline constexpr std::string_view network_id_invalid = "Eine gespeicherte Netzwerk-ID ist ungültig.";
inline constexpr std::string_view network_id_repeated = "Eine Netzwerk-ID ist mehrfach gespeichert.";
inline constexpr std::string_view network_name_invalid = "Ein gespeicherter Netzwerkname ist ungültig.";
inline constexpr std::string_view network_category_invalid = "Eine gespeicherte Netzwerkkategorie ist ungültig.";
inline constexpr std::string_view network_last_used_invalid =
    "Der Zeitpunkt der letzten Netzwerkverwendung ist ungültig.";
// Zero is not a way to say "unlimited": an absent limit is none in the settings record.
inline constexpr std::string_view upload_limit_zero = "Das Uploadlimit muss größer als null sein.";
inline constexpr std::string_view inbox_bytes_zero = "Das Gesamtlimit des Upload-Eingangs muss größer als null sein.";
inline constexpr std::string_view inbox_files_zero = "Das Dateilimit des Upload-Eingangs muss größer als null sein.";
// Equality is allowed by this wording. The default limits, 20 GiB per file and 100 GiB in total,
// satisfy it.
inline constexpr std::string_view upload_limit_above_inbox =
    "Das Uploadlimit pro Datei darf das Gesamtlimit des Upload-Eingangs nicht überschreiten.";
inline constexpr std::string_view no_share_enabled = "Mindestens eine Freigabe muss aktiviert sein.";
inline constexpr std::string_view download_folder_missing = "Für Downloads fehlt ein Ordner.";
inline constexpr std::string_view upload_folder_missing = "Für Uploads fehlt ein Eingangsordner.";

// Loading: the two warnings wrap a detail.
inline constexpr std::string_view read_failed_prefix = "Die gespeicherten Einstellungen konnten nicht gelesen werden (";
// Ends in an open bracket that warning_suffix closes, so the detail goes between them without
// brackets of its own.
inline constexpr std::string_view unusable_prefix = "Die gespeicherten Einstellungen sind nicht verwendbar (";
inline constexpr std::string_view warning_suffix =
    "). Sichere Standardwerte sind aktiv; die vorhandene settings.json wurde unverändert behalten.";
// Same bound as kMaxSettingsFileBytes, 1024 * 1024 bytes.
inline constexpr std::string_view file_too_large = "Die Einstellungsdatei ist größer als 1 MiB.";
inline constexpr std::string_view root_not_object = "Die Wurzel der Einstellungsdatei muss ein JSON-Objekt sein.";
// By this wording both -1 and "3" are refused as versions.
inline constexpr std::string_view version_not_integer = "Das Feld version muss eine nichtnegative ganze Zahl sein.";
inline constexpr std::string_view version_too_large = "Die Konfigurationsversion ist zu groß.";
inline constexpr std::string_view schema_newer_prefix = "Konfigurationsschema ";
// The leading space separates the version number from the sentence: schema 7 reads
// "Konfigurationsschema 7 ist neuer ...". The 4 is fixed text and has to follow
// kCurrentSchemaVersion.
inline constexpr std::string_view schema_newer_suffix = " ist neuer als das unterstützte Schema 4.";
inline constexpr std::string_view trusted_networks_not_list = "Das Feld trustedNetworks muss eine Liste sein.";
inline constexpr std::string_view trusted_network_not_text =
    "Version 2 erwartet Netzwerk-IDs als Text in trustedNetworks.";
inline constexpr std::string_view fields_invalid_prefix = "Die Einstellungsfelder sind ungültig: ";
// The validation sentences above fit after the colon as the detail, each complete with its own
// full stop.
inline constexpr std::string_view semantics_invalid_prefix = "Die Einstellungen sind semantisch ungültig: ";
// Ends in a space for the number that follows, as in "Migriertes Netzwerk 2".
inline constexpr std::string_view migrated_network_name_prefix = "Migriertes Netzwerk ";
inline constexpr std::string_view migrated_network_category = "Unbekannt";

// Storing and the recovery copy.
inline constexpr std::string_view invalid_config_path = "Ungültiger Konfigurationspfad.";
// The three backup prefixes tell the stages apart: reading the damaged file, creating the copy,
// and writing it. Each ends in a colon and a space for the system's error text.
inline constexpr std::string_view backup_source_failed_prefix =
    "Die beschädigten Einstellungen konnten vor dem Ersetzen nicht gesichert werden: ";
inline constexpr std::string_view backup_create_failed_prefix =
    "Die Wiederherstellungskopie der Einstellungen konnte nicht angelegt werden: ";
inline constexpr std::string_view backup_write_failed_prefix =
    "Die Wiederherstellungskopie der Einstellungen konnte nicht geschrieben werden: ";
// A complete sentence, unlike the prefixes before it: running out of recovery names has no system
// error to append.
inline constexpr std::string_view too_many_backups =
    "Es existieren bereits zu viele Wiederherstellungskopien der Einstellungen.";

}  // namespace mirn::settings::messages
