#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/shares/upload_name_error.h"
#include "service/api/common/api_error.h"
#include "service/api/common/body_rejection.h"

// Every error that the phone API answers, in one place. Handlers take their
// errors from here and never spell a code or a message themselves.
namespace mirn::api::codes {

inline constexpr std::string_view client_unknown = "CLIENT_UNKNOWN";
inline constexpr std::string_view ipv4_required = "IPV4_REQUIRED";
inline constexpr std::string_view outside_subnet = "OUTSIDE_SUBNET";
inline constexpr std::string_view host_rejected = "HOST_REJECTED";
inline constexpr std::string_view origin_rejected = "ORIGIN_REJECTED";
inline constexpr std::string_view connection_capacity = "CONNECTION_CAPACITY";
inline constexpr std::string_view request_limit = "REQUEST_LIMIT";
inline constexpr std::string_view request_timeout = "REQUEST_TIMEOUT";
inline constexpr std::string_view transfer_encoding_invalid = "TRANSFER_ENCODING_INVALID";
inline constexpr std::string_view transfer_encoding_unsupported = "TRANSFER_ENCODING_UNSUPPORTED";
inline constexpr std::string_view auth_required = "AUTH_REQUIRED";
inline constexpr std::string_view session_invalid = "SESSION_INVALID";
inline constexpr std::string_view csrf_invalid = "CSRF_INVALID";
inline constexpr std::string_view method_not_allowed = "METHOD_NOT_ALLOWED";
inline constexpr std::string_view not_found = "NOT_FOUND";
inline constexpr std::string_view mobile_assets_missing = "MOBILE_ASSETS_MISSING";

inline constexpr std::string_view auth_body_invalid = "AUTH_BODY_INVALID";
inline constexpr std::string_view code_invalid = "CODE_INVALID";
inline constexpr std::string_view code_blocked = "CODE_BLOCKED";
inline constexpr std::string_view service_code_blocked = "SERVICE_CODE_BLOCKED";
inline constexpr std::string_view device_name_invalid = "DEVICE_NAME_INVALID";
inline constexpr std::string_view session_capacity = "SESSION_CAPACITY";
inline constexpr std::string_view session_client_limit = "SESSION_CLIENT_LIMIT";

inline constexpr std::string_view query_invalid = "QUERY_INVALID";
inline constexpr std::string_view download_disabled = "DOWNLOAD_DISABLED";
inline constexpr std::string_view path_unavailable = "PATH_UNAVAILABLE";
inline constexpr std::string_view cursor_invalid = "CURSOR_INVALID";
inline constexpr std::string_view cursor_page_invalid = "CURSOR_PAGE_INVALID";
inline constexpr std::string_view cursor_page_required = "CURSOR_PAGE_REQUIRED";
inline constexpr std::string_view directory_limit = "DIRECTORY_LIMIT";
inline constexpr std::string_view directory_task_failed = "DIRECTORY_TASK_FAILED";
inline constexpr std::string_view directory_cursor_limit = "DIRECTORY_CURSOR_LIMIT";
inline constexpr std::string_view directory_cursor_failed = "DIRECTORY_CURSOR_FAILED";

inline constexpr std::string_view filesystem_limit = "FILESYSTEM_LIMIT";
inline constexpr std::string_view filesystem_task_failed = "FILESYSTEM_TASK_FAILED";
inline constexpr std::string_view download_limit = "DOWNLOAD_LIMIT";
inline constexpr std::string_view range_invalid = "RANGE_INVALID";
inline constexpr std::string_view multi_range_unsupported = "MULTI_RANGE_UNSUPPORTED";
inline constexpr std::string_view seek_failed = "SEEK_FAILED";

inline constexpr std::string_view upload_body_invalid = "UPLOAD_BODY_INVALID";
inline constexpr std::string_view upload_disabled = "UPLOAD_DISABLED";
inline constexpr std::string_view file_too_large = "FILE_TOO_LARGE";
inline constexpr std::string_view name_invalid = "NAME_INVALID";
inline constexpr std::string_view upload_token_invalid = "UPLOAD_TOKEN_INVALID";
inline constexpr std::string_view upload_io_busy = "UPLOAD_IO_BUSY";
inline constexpr std::string_view upload_io_failed = "UPLOAD_IO_FAILED";
inline constexpr std::string_view too_many_uploads = "TOO_MANY_UPLOADS";
inline constexpr std::string_view upload_client_limit = "UPLOAD_CLIENT_LIMIT";
inline constexpr std::string_view partial_dir_failed = "PARTIAL_DIR_FAILED";
inline constexpr std::string_view upload_root_changed = "UPLOAD_ROOT_CHANGED";
inline constexpr std::string_view inbox_usage_unknown = "INBOX_USAGE_UNKNOWN";
inline constexpr std::string_view space_unknown = "SPACE_UNKNOWN";
inline constexpr std::string_view disk_full = "DISK_FULL";
inline constexpr std::string_view inbox_file_limit = "INBOX_FILE_LIMIT";
inline constexpr std::string_view inbox_byte_limit = "INBOX_BYTE_LIMIT";
inline constexpr std::string_view upload_collision = "UPLOAD_COLLISION";

inline constexpr std::string_view upload_id_invalid = "UPLOAD_ID_INVALID";
inline constexpr std::string_view upload_not_found = "UPLOAD_NOT_FOUND";
inline constexpr std::string_view upload_owner_mismatch = "UPLOAD_OWNER_MISMATCH";
inline constexpr std::string_view upload_finalizing = "UPLOAD_FINALIZING";
inline constexpr std::string_view upload_chunk_busy = "UPLOAD_CHUNK_BUSY";
inline constexpr std::string_view chunk_body_invalid = "CHUNK_BODY_INVALID";
inline constexpr std::string_view empty_chunk = "EMPTY_CHUNK";
inline constexpr std::string_view chunk_too_large = "CHUNK_TOO_LARGE";
inline constexpr std::string_view offset_missing = "OFFSET_MISSING";
inline constexpr std::string_view offset_mismatch = "OFFSET_MISMATCH";
inline constexpr std::string_view size_exceeded = "SIZE_EXCEEDED";
inline constexpr std::string_view chunk_size_invalid = "CHUNK_SIZE_INVALID";
inline constexpr std::string_view partial_write_failed = "PARTIAL_WRITE_FAILED";
inline constexpr std::string_view upload_incomplete = "UPLOAD_INCOMPLETE";
inline constexpr std::string_view finalize_failed = "FINALIZE_FAILED";
inline constexpr std::string_view partial_stat_failed = "PARTIAL_STAT_FAILED";
inline constexpr std::string_view final_size_mismatch = "FINAL_SIZE_MISMATCH";

}  // namespace mirn::api::codes

namespace mirn::api::errors {

namespace detail {
// Sentences that more than one entry carries.
inline constexpr std::string_view session_invalid = "Die Sitzung ist nicht mehr gültig.";
inline constexpr std::string_view upload_id_invalid = "Die Upload-ID ist ungültig.";
inline constexpr std::string_view upload_body_invalid = "Die Uploadinformationen sind ungültig.";
inline constexpr std::string_view auth_body_invalid = "Der Zugangscode konnte nicht gelesen werden.";
inline constexpr std::string_view chunk_body_invalid = "Der Uploadblock konnte nicht gelesen werden.";
// Sentences with a value, filled by text::fill_text.
inline constexpr std::string_view code_invalid = "Der {length}-stellige Zugangscode ist nicht richtig.";
inline constexpr std::string_view device_name_invalid =
    "Der Gerätename darf höchstens {count} Zeichen enthalten und keine Steuerzeichen verwenden.";
inline constexpr std::string_view offset_mismatch = "Erwarteter Offset: {offset}";
inline constexpr std::string_view chunk_size_invalid = "Für diesen Uploadblock werden genau {length} Bytes erwartet.";
}  // namespace detail

// Request guard.
inline constexpr ApiErrorEntry client_unknown{codes::client_unknown, 403, "Clientadresse konnte nicht geprüft werden."};
inline constexpr ApiErrorEntry ipv4_required{codes::ipv4_required, 403, "Nur lokale IPv4-Verbindungen sind erlaubt."};
inline constexpr ApiErrorEntry outside_subnet{codes::outside_subnet, 403,
                                              "Die Anfrage stammt nicht aus dem freigegebenen lokalen Subnetz."};
inline constexpr ApiErrorEntry host_rejected{codes::host_rejected, 421, "Ungültiger Host-Header."};
inline constexpr ApiErrorEntry origin_rejected{codes::origin_rejected, 403,
                                               "Die Anfrage stammt nicht von der MIRN-Seite."};
inline constexpr ApiErrorEntry connection_capacity{codes::connection_capacity, 503,
                                                   "Es sind bereits zu viele angemeldete Verbindungen aktiv."};
inline constexpr ApiErrorEntry request_limit{codes::request_limit, 429, "Es laufen bereits zu viele Anfragen."};
inline constexpr ApiErrorEntry request_timeout{codes::request_timeout, 408,
                                               "Die Anfrage hat das zulässige Zeitlimit überschritten."};
inline constexpr ApiErrorEntry transfer_encoding_invalid{codes::transfer_encoding_invalid, 400,
                                                         "Die Übertragungskodierung der Anfrage ist ungültig."};
inline constexpr ApiErrorEntry transfer_encoding_unsupported{
    codes::transfer_encoding_unsupported, 501, "Die Übertragungskodierung der Anfrage wird nicht unterstützt."};

// Session check (guard and handlers).
inline constexpr ApiErrorEntry auth_required{codes::auth_required, 401, "Bitte erneut mit dem Zugangscode anmelden."};
inline constexpr ApiErrorEntry session_invalid{codes::session_invalid, 401, detail::session_invalid};
inline constexpr ApiErrorEntry csrf_invalid{codes::csrf_invalid, 403, "Sicherheitsnachweis der Sitzung fehlt."};

// Router fallbacks.
inline constexpr ApiErrorEntry method_not_allowed{codes::method_not_allowed, 405,
                                                  "Diese Aktion wird von MIRN nicht angeboten."};
inline constexpr ApiErrorEntry not_found{codes::not_found, 404, "Nicht gefunden."};
inline constexpr ApiErrorEntry mobile_assets_missing{codes::mobile_assets_missing, 404,
                                                     "Mobile Oberfläche wurde nicht eingebettet."};

// Login.
inline constexpr ApiErrorEntry code_blocked{codes::code_blocked, 429,
                                            "Zu viele falsche Versuche. Bitte in fünf Minuten erneut probieren."};
inline constexpr ApiErrorEntry service_code_blocked{
    codes::service_code_blocked, 429,
    "Der dienstweite Schutz wurde ausgelöst. Bitte in fünf Minuten erneut probieren."};
inline constexpr ApiErrorEntry session_capacity{codes::session_capacity, 503,
                                                "Der Sitzungspool ist belegt. Bestehende Sitzungen bleiben erhalten."};
inline constexpr ApiErrorEntry session_client_limit{codes::session_client_limit, 429,
                                                    "Für diese Geräteadresse bestehen bereits zu viele Sitzungen."};
// AUTH_BODY_INVALID with the status of the rejection.
ApiError auth_body_invalid(BodyRejection rejection);
// CODE_INVALID naming the length of the access code (not of the guess).
ApiError code_invalid(std::size_t code_length);
// DEVICE_NAME_INVALID naming the longest allowed device name.
ApiError device_name_invalid(std::size_t max_characters);

// Folder listing and its cursors.
inline constexpr ApiErrorEntry listing_query_invalid{codes::query_invalid, 400, "Die Ordneranfrage ist ungültig."};
inline constexpr ApiErrorEntry download_disabled{codes::download_disabled, 404,
                                                 "Die Downloadfreigabe ist nicht aktiv."};
inline constexpr ApiErrorEntry folder_unavailable{codes::path_unavailable, 404, "Ordner ist nicht verfügbar."};
inline constexpr ApiErrorEntry cursor_page_not_zero{codes::cursor_page_invalid, 400,
                                                    "Eine neue Ordnerabfrage beginnt mit Seite null."};
inline constexpr ApiErrorEntry cursor_page_mismatch{codes::cursor_page_invalid, 400,
                                                    "Die angeforderte Ordnerseite passt nicht zum Cursor."};
inline constexpr ApiErrorEntry cursor_page_required{codes::cursor_page_required, 400,
                                                    "Für einen Ordnercursor muss die Seitennummer mitgesendet werden."};
inline constexpr ApiErrorEntry directory_limit{codes::directory_limit, 429,
                                               "Es werden bereits zu viele Ordnerseiten vorbereitet."};
inline constexpr ApiErrorEntry directory_open_task_failed{codes::directory_task_failed, 500,
                                                          "Der Ordner konnte nicht sicher vorbereitet werden."};
inline constexpr ApiErrorEntry directory_page_task_failed{codes::directory_task_failed, 500,
                                                          "Die Ordnerseite konnte nicht sicher gelesen werden."};
inline constexpr ApiErrorEntry cursor_invalid{codes::cursor_invalid, 400,
                                              "Der Ordnercursor ist abgelaufen oder gehört zu einer anderen Anfrage."};
inline constexpr ApiErrorEntry cursor_expired{codes::cursor_invalid, 400, "Der Ordnercursor ist abgelaufen."};
inline constexpr ApiErrorEntry directory_cursor_failed{codes::directory_cursor_failed, 500,
                                                       "Der Ordnercursor ist nicht mehr verfügbar."};
inline constexpr ApiErrorEntry directory_cursor_limit_capacity{codes::directory_cursor_limit, 429,
                                                               "Es bestehen bereits zu viele offene Ordnercursor."};
inline constexpr ApiErrorEntry directory_cursor_limit_session{
    codes::directory_cursor_limit, 429, "Diese Sitzung hat bereits zu viele offene Ordnercursor."};
inline constexpr ApiErrorEntry directory_cursor_limit_address{
    codes::directory_cursor_limit, 429, "Von dieser Geräteadresse bestehen bereits zu viele offene Ordnercursor."};

// Downloads.
inline constexpr ApiErrorEntry download_query_invalid{codes::query_invalid, 400, "Die Dateianfrage ist ungültig."};
inline constexpr ApiErrorEntry path_unavailable{codes::path_unavailable, 404, "Datei ist nicht verfügbar."};
inline constexpr ApiErrorEntry filesystem_limit{codes::filesystem_limit, 429,
                                                "Es werden bereits zu viele Dateipfade geprüft."};
inline constexpr ApiErrorEntry filesystem_task_failed{codes::filesystem_task_failed, 500,
                                                      "Der Dateipfad konnte nicht sicher geprüft werden."};
inline constexpr ApiErrorEntry download_limit_global{
    codes::download_limit, 429, "MIRN verarbeitet bereits die maximale Zahl gleichzeitiger Downloads."};
inline constexpr ApiErrorEntry download_limit_session{codes::download_limit, 429,
                                                      "Diese Sitzung hat bereits zu viele gleichzeitige Downloads."};
inline constexpr ApiErrorEntry download_limit_address{codes::download_limit, 429,
                                                      "Von dieser Geräteadresse laufen bereits zu viele Downloads."};
inline constexpr ApiErrorEntry range_not_bytes{codes::range_invalid, 416, "Nur Byte-Bereiche werden unterstützt."};
inline constexpr ApiErrorEntry range_malformed{codes::range_invalid, 416, "Ungültiger Downloadbereich."};
inline constexpr ApiErrorEntry range_outside_file{codes::range_invalid, 416,
                                                  "Der angeforderte Bereich liegt außerhalb der Datei."};
inline constexpr ApiErrorEntry multi_range_unsupported{codes::multi_range_unsupported, 416,
                                                       "Mehrere Downloadbereiche werden nicht unterstützt."};
inline constexpr ApiErrorEntry seek_failed{codes::seek_failed, 400, "Downloadposition ist ungültig."};

// Upload creation.
// UPLOAD_BODY_INVALID with the status of the rejection.
ApiError upload_body_invalid(BodyRejection rejection);
// NAME_INVALID, one sentence for each reason a name cannot be stored.
inline constexpr ApiErrorEntry name_inbox_path_too_long{codes::name_invalid, 400,
                                                        "Der Uploadordner ist für einen sicheren Zielpfad zu lang."};
inline constexpr ApiErrorEntry name_unusable{codes::name_invalid, 400, "Ungültiger Dateiname."};
inline constexpr ApiErrorEntry name_too_long{codes::name_invalid, 400, "Der Dateiname ist für den Zielpfad zu lang."};
inline constexpr ApiErrorEntry name_not_held{
    codes::name_invalid, 400, "Der Datenträger des Upload-Eingangs kann diesen Dateinamen nicht speichern."};
const ApiErrorEntry& name_invalid(shares::UploadNameError reason);
inline constexpr ApiErrorEntry upload_disabled{codes::upload_disabled, 404, "Der Upload-Eingang ist nicht aktiv."};
inline constexpr ApiErrorEntry file_too_large{codes::file_too_large, 413,
                                              "Die Datei überschreitet das konfigurierte Uploadlimit."};
inline constexpr ApiErrorEntry upload_token_invalid{codes::upload_token_invalid, 400,
                                                    "Die Wiederaufnahme-ID des Uploads ist ungültig."};
inline constexpr ApiErrorEntry upload_io_busy{
    codes::upload_io_busy, 429, "MIRN verarbeitet bereits die maximale Zahl blockierender Uploadvorgänge."};
inline constexpr ApiErrorEntry upload_prepare_failed{codes::upload_io_failed, 500,
                                                     "Der Upload konnte nicht sicher vorbereitet werden."};
inline constexpr ApiErrorEntry too_many_uploads{codes::too_many_uploads, 429,
                                                "Es sind bereits zu viele unvollständige Uploads vorhanden."};
inline constexpr ApiErrorEntry upload_client_limit{
    codes::upload_client_limit, 429,
    "Von dieser Geräteadresse sind bereits zu viele unvollständige Uploads vorhanden."};
inline constexpr ApiErrorEntry partial_dir_failed{codes::partial_dir_failed, 500,
                                                  "Temporärer Uploadordner ist nicht verfügbar."};
inline constexpr ApiErrorEntry upload_root_changed{codes::upload_root_changed, 409,
                                                   "Der Upload-Eingang wurde während des Betriebs verändert."};
inline constexpr ApiErrorEntry inbox_usage_unknown{
    codes::inbox_usage_unknown, 507, "Die Belegung des Upload-Eingangs konnte nicht sicher bestimmt werden."};
inline constexpr ApiErrorEntry space_unknown{codes::space_unknown, 500, "Freier Speicher konnte nicht geprüft werden."};
inline constexpr ApiErrorEntry disk_full{codes::disk_full, 507,
                                         "Die Sicherheitsreserve des Datenträgers ist erreicht."};
inline constexpr ApiErrorEntry inbox_file_limit{codes::inbox_file_limit, 507,
                                                "Der Upload-Eingang hat die konfigurierte Dateianzahl erreicht."};
inline constexpr ApiErrorEntry upload_collision{codes::upload_collision, 409, "Upload konnte nicht angelegt werden."};

// A chunk that reaches its handler without the guard's admission: the
// service's own wiring failed, and it answers as the HTTP layer answers such
// a fault, with this status and no body (no ApiError).
inline constexpr std::uint16_t chunk_not_admitted_status = 500;

// Upload id, status, ownership and chunk admission.
inline constexpr ApiErrorEntry upload_id_invalid{codes::upload_id_invalid, 400, detail::upload_id_invalid};
inline constexpr ApiErrorEntry upload_not_found{codes::upload_not_found, 404, "Teilübertragung wurde nicht gefunden."};
inline constexpr ApiErrorEntry upload_cancelled{codes::upload_not_found, 404, "Teilübertragung wurde abgebrochen."};
inline constexpr ApiErrorEntry upload_owner_mismatch{codes::upload_owner_mismatch, 403,
                                                     "Diese Teilübertragung gehört zu einer anderen Sitzung."};
inline constexpr ApiErrorEntry upload_finalizing{codes::upload_finalizing, 409,
                                                 "Die Datei wird bereits endgültig übernommen."};
// The upload's own chunk gate is taken.
inline constexpr ApiErrorEntry upload_chunk_busy_upload{codes::upload_chunk_busy, 429,
                                                        "Für diese Upload-ID wird bereits ein Block verarbeitet."};
// All service-wide chunk permits are taken.
inline constexpr ApiErrorEntry upload_chunk_busy_global{
    codes::upload_chunk_busy, 429, "MIRN verarbeitet bereits die maximale Zahl gleichzeitiger Uploadblöcke."};
// Completion found a chunk permit of either scope taken.
inline constexpr ApiErrorEntry upload_chunk_busy_completing{codes::upload_chunk_busy, 409,
                                                            "Für diese Upload-ID wird noch ein Block verarbeitet."};

// Chunk upload.
inline constexpr ApiErrorEntry chunk_body_too_large{codes::chunk_body_invalid, 413, detail::chunk_body_invalid};
inline constexpr ApiErrorEntry chunk_body_unreadable{codes::chunk_body_invalid, 400, detail::chunk_body_invalid};
inline constexpr ApiErrorEntry empty_chunk{codes::empty_chunk, 400, "Ein Uploadblock darf nicht leer sein."};
inline constexpr ApiErrorEntry chunk_too_large{codes::chunk_too_large, 413, "Der Uploadblock ist größer als erlaubt."};
inline constexpr ApiErrorEntry offset_missing{codes::offset_missing, 400, "Upload-Offset fehlt."};
inline constexpr ApiErrorEntry size_exceeded{codes::size_exceeded, 400,
                                             "Der Upload überschreitet die angekündigte Dateigröße."};
inline constexpr ApiErrorEntry inbox_byte_limit{codes::inbox_byte_limit, 507,
                                                "Der Upload-Eingang hat das konfigurierte Speicherlimit erreicht."};
inline constexpr ApiErrorEntry chunk_task_failed{codes::upload_io_failed, 500,
                                                 "Der Uploadblock konnte nicht sicher verarbeitet werden."};
inline constexpr ApiErrorEntry partial_write_failed{codes::partial_write_failed, 507,
                                                    "Uploadblock konnte nicht sicher gespeichert werden."};
// OFFSET_MISMATCH naming the upload's current offset.
ApiError offset_mismatch(std::uint64_t expected_offset);
// CHUNK_SIZE_INVALID naming the length this chunk must have.
ApiError chunk_size_invalid(std::uint64_t expected_length);

// Upload completion.
inline constexpr ApiErrorEntry upload_incomplete{codes::upload_incomplete, 409,
                                                 "Die Datei ist noch nicht vollständig übertragen."};
inline constexpr ApiErrorEntry finalize_failed{codes::finalize_failed, 500,
                                               "Datei konnte nicht endgültig übernommen werden."};
inline constexpr ApiErrorEntry partial_stat_failed{codes::partial_stat_failed, 500,
                                                   "Die Größe der Teilübertragung konnte nicht geprüft werden."};
inline constexpr ApiErrorEntry final_size_mismatch{codes::final_size_mismatch, 409,
                                                   "Die gespeicherte Dateigröße stimmt nicht mit dem Upload überein."};

}  // namespace mirn::api::errors
