#pragma once

#include <string_view>

#include "domain/settings/settings_texts.h"

// The German sentences of the share policy, the paths inside a share and
// the inbox work folder; the upload names and the final name's commit
// answer codes, which the phone API words. Callers wrap these sentences
// into their own error codes. A sentence ending in ": " is followed by a
// detail: a system text or a path.
namespace mirn::shares::texts {

// A phone's label: its browser, and the system it runs on where known.
inline constexpr std::string_view kClientLabelWithSystem = "{browser} auf {system}";

// Share folders.
inline constexpr std::string_view kFolderMissing = "Der Ordner existiert nicht: ";
inline constexpr std::string_view kFolderUnreachable = "Ordner nicht erreichbar: ";
inline constexpr std::string_view kShareIsLink = "Symbolische Links dürfen nicht als Freigabe verwendet werden.";
inline constexpr std::string_view kWholeDrive = "Ein vollständiges Laufwerk darf nicht freigegeben werden.";
inline constexpr std::string_view kShareUnreadable = "Der Freigabeordner kann nicht gelesen werden.";
inline constexpr std::string_view kSystemFolder = "System- und Programmverzeichnisse dürfen nicht freigegeben werden.";
inline constexpr std::string_view kUnsafeInboxVolume =
    "Netzwerk-, CD/DVD- und nicht sicher bestimmbare Dateisysteme dürfen nicht als Upload-Eingang verwendet werden.";
inline constexpr std::string_view kProtectedInboxFolder =
    "Programm-, Arbeits-, PATH-, PowerShell-Modul- und Autostart-Verzeichnisse dürfen nicht als Upload-Eingang "
    "verwendet werden.";
inline constexpr std::string_view kInboxNotWritable = "Der Uploadordner ist nicht beschreibbar.";
inline constexpr std::string_view kWriteProbeNotRemoved = "Die Schreibprüfung konnte nicht bereinigt werden.";
inline constexpr std::string_view kSharesOverlap =
    "Downloadfreigabe und Upload-Eingang müssen vollständig getrennte Ordner sein.";
inline constexpr std::string_view kActiveProfileInvalid = "Das aktive Freigabeprofil ist ungültig.";
// The settings' own check says the same.
inline constexpr std::string_view kDownloadFolderMissing = settings::texts::kDownloadFolderMissing;
inline constexpr std::string_view kInboxFolderMissing = settings::texts::kUploadFolderMissing;

// Paths inside a share.
inline constexpr std::string_view kInvalidPath = "Ungültiger Dateipfad.";
inline constexpr std::string_view kEntryNotFound = "Datei oder Ordner wurde nicht gefunden.";
inline constexpr std::string_view kLinkInShare = "Verknüpfungen innerhalb der Freigabe sind nicht erlaubt.";
inline constexpr std::string_view kHiddenEntry = "Versteckte und Systemdateien sind nicht freigegeben.";
inline constexpr std::string_view kOutsideShare = "Zugriff außerhalb der Freigabe wurde blockiert.";
inline constexpr std::string_view kFileExpected = "Datei erwartet.";
inline constexpr std::string_view kFolderExpected = "Ordner erwartet.";

// Anchors and opened entries.
inline constexpr std::string_view kAnchorNotCanonical = "Der Freigabeordner konnte nicht kanonisch verankert werden.";
inline constexpr std::string_view kAnchorNotOpened = "Der Freigabeordner konnte nicht sicher geöffnet werden.";
inline constexpr std::string_view kAnchorNotIdentified = "Der Freigabeordner konnte nicht sicher verankert werden.";
inline constexpr std::string_view kEntryNotOpened = "Die Datei konnte nicht sicher geöffnet werden.";
inline constexpr std::string_view kEntryInfoUnreadable = "Die Dateiinformationen konnten nicht sicher gelesen werden.";
inline constexpr std::string_view kShareReplaced = "Die Freigabe wurde während des Betriebs verändert.";
inline constexpr std::string_view kFinalPathUnchecked = "Der endgültige Dateipfad konnte nicht geprüft werden.";
inline constexpr std::string_view kOpenedOutsideShare =
    "Die geöffnete Datei liegt nicht mehr in der bestätigten Freigabe.";

// The inbox work folder and the inbox count.
inline constexpr std::string_view kWorkFolderUnreachable = "Temporärer Uploadordner ist nicht erreichbar: ";
inline constexpr std::string_view kWorkFolderNotSafe =
    "Der reservierte .mirn-Pfad ist kein sicherer MIRN-Ordner. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view kWorkFolderUnmarked =
    "Im Upload-Eingang existiert bereits ein nicht von MIRN markierter .mirn-Ordner. Vorhandene Daten wurden "
    "nicht verändert.";
inline constexpr std::string_view kMarkerInvalid =
    "Die Besitzmarkierung des MIRN-Uploadordners ist ungültig. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view kMarkerUnreadable =
    "Die Besitzmarkierung des MIRN-Uploadordners konnte nicht gelesen werden: ";
inline constexpr std::string_view kMarkerMismatch =
    "Die Besitzmarkierung des MIRN-Uploadordners stimmt nicht. Vorhandene Daten wurden nicht verändert.";
inline constexpr std::string_view kInboxNotCounted = "Upload-Eingang konnte nicht gezählt werden: ";
inline constexpr std::string_view kInboxEntryUnreadable = "Eintrag im Upload-Eingang konnte nicht geprüft werden: ";
inline constexpr std::string_view kInboxEntryUnmeasured = "Eintrag im Upload-Eingang konnte nicht vermessen werden: ";

}  // namespace mirn::shares::texts
