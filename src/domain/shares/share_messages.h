#pragma once

#include <string_view>

// The German sentences of the share policy, the paths inside a share, the
// upload names and the inbox work folder. Callers wrap them into their own
// error codes; sentences ending in ": " are followed by a system text.
namespace mirn::shares::messages {

// Share folders.
inline constexpr std::string_view folder_missing = "Der Ordner existiert nicht: ";
inline constexpr std::string_view folder_unreachable = "Ordner nicht erreichbar: ";
inline constexpr std::string_view share_is_link = "Symbolische Links dürfen nicht als Freigabe verwendet werden.";
inline constexpr std::string_view whole_drive = "Ein vollständiges Laufwerk darf nicht freigegeben werden.";
inline constexpr std::string_view share_unreadable = "Der Freigabeordner kann nicht gelesen werden.";
inline constexpr std::string_view system_folder = "System- und Programmverzeichnisse dürfen nicht freigegeben werden.";
inline constexpr std::string_view unsafe_inbox_volume =
    "Netzwerk-, CD/DVD- und nicht sicher bestimmbare Dateisysteme dürfen nicht als Upload-Eingang verwendet werden.";
inline constexpr std::string_view protected_inbox_folder =
    "Programm-, Arbeits-, PATH-, PowerShell-Modul- und Autostart-Verzeichnisse dürfen nicht als Upload-Eingang "
    "verwendet werden.";
inline constexpr std::string_view inbox_not_writable = "Der Uploadordner ist nicht beschreibbar.";
inline constexpr std::string_view write_probe_not_removed = "Die Schreibprüfung konnte nicht bereinigt werden.";
inline constexpr std::string_view shares_overlap =
    "Downloadfreigabe und Upload-Eingang müssen vollständig getrennte Ordner sein.";
inline constexpr std::string_view active_profile_invalid = "Das aktive Freigabeprofil ist ungültig.";
inline constexpr std::string_view download_folder_missing = "Für Downloads fehlt ein Ordner.";
inline constexpr std::string_view inbox_folder_missing = "Für Uploads fehlt ein Eingangsordner.";

// Paths inside a share.
inline constexpr std::string_view invalid_path = "Ungültiger Dateipfad.";
inline constexpr std::string_view entry_not_found = "Datei oder Ordner wurde nicht gefunden.";
inline constexpr std::string_view link_in_share = "Verknüpfungen innerhalb der Freigabe sind nicht erlaubt.";
inline constexpr std::string_view hidden_entry = "Versteckte und Systemdateien sind nicht freigegeben.";
inline constexpr std::string_view outside_share = "Zugriff außerhalb der Freigabe wurde blockiert.";
inline constexpr std::string_view file_expected = "Datei erwartet.";
inline constexpr std::string_view folder_expected = "Ordner erwartet.";

// Anchors and opened entries.
inline constexpr std::string_view anchor_not_canonical = "Der Freigabeordner konnte nicht kanonisch verankert werden.";
inline constexpr std::string_view anchor_not_opened = "Der Freigabeordner konnte nicht sicher geöffnet werden.";
inline constexpr std::string_view anchor_not_identified = "Der Freigabeordner konnte nicht sicher verankert werden.";
inline constexpr std::string_view entry_not_opened = "Die Datei konnte nicht sicher geöffnet werden.";
inline constexpr std::string_view entry_info_unreadable = "Die Dateiinformationen konnten nicht sicher gelesen werden.";
inline constexpr std::string_view share_replaced = "Die Freigabe wurde während des Betriebs verändert.";
inline constexpr std::string_view final_path_unchecked = "Der endgültige Dateipfad konnte nicht geprüft werden.";
inline constexpr std::string_view opened_outside_share =
    "Die geöffnete Datei liegt nicht mehr in der bestätigten Freigabe.";

// Upload names and final names.
inline constexpr std::string_view inbox_path_too_long = "Der Uploadordner ist für einen sicheren Zielpfad zu lang.";
inline constexpr std::string_view invalid_file_name = "Ungültiger Dateiname.";
inline constexpr std::string_view file_name_too_long = "Der Dateiname ist für den Zielpfad zu lang.";
inline constexpr std::string_view inbox_replaced = "Der Upload-Eingang wurde während des Betriebs verändert.";
inline constexpr std::string_view final_move_failed = "Datei konnte nicht endgültig übernommen werden: ";
inline constexpr std::string_view no_free_final_name =
    "Für den Dateinamen konnte kein freier Zielname reserviert werden.";
inline constexpr std::string_view name_not_held =
    "Der Datenträger des Upload-Eingangs kann diesen Dateinamen nicht speichern.";

// The inbox work folder and the inbox count.
inline constexpr std::string_view work_folder_unreachable = "Temporärer Uploadordner ist nicht erreichbar: ";
inline constexpr std::string_view work_folder_not_safe =
    "Der reservierte .mirn-Pfad ist kein sicherer MIRN-Ordner. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view work_folder_unmarked =
    "Im Upload-Eingang existiert bereits ein nicht von MIRN markierter .mirn-Ordner. Vorhandene Daten wurden "
    "nicht verändert.";
inline constexpr std::string_view marker_invalid =
    "Die Besitzmarkierung des MIRN-Uploadordners ist ungültig. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view marker_unreadable =
    "Die Besitzmarkierung des MIRN-Uploadordners konnte nicht gelesen werden: ";
inline constexpr std::string_view marker_mismatch =
    "Die Besitzmarkierung des MIRN-Uploadordners stimmt nicht. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view inbox_not_counted = "Upload-Eingang konnte nicht gezählt werden: ";
inline constexpr std::string_view inbox_entry_unreadable = "Eintrag im Upload-Eingang konnte nicht geprüft werden: ";
inline constexpr std::string_view inbox_entry_unmeasured = "Eintrag im Upload-Eingang konnte nicht vermessen werden: ";

}  // namespace mirn::shares::messages
