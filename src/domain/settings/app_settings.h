#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The stored configuration: plain value records that own all their texts
// and lists. The member initialisers are the values a record holds when its
// key is missing while reading, so a default-constructed record is the
// default configuration. Fields are in the fixed order of the written JSON.
namespace mirn::settings {

inline constexpr std::uint32_t kCurrentSchemaVersion = 4;
inline constexpr std::string_view kDefaultProfileId = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kDefaultProfileName = "Standard";
inline constexpr std::uint16_t kDefaultPort = 8765;
inline constexpr std::uint64_t kDefaultMaxUploadBytes = 21'474'836'480;  // 20 GiB
inline constexpr std::uint64_t kDefaultMaxInboxBytes = 107'374'182'400;  // 100 GiB
inline constexpr std::uint32_t kDefaultMaxInboxFiles = 10'000;
inline constexpr std::size_t kMaxTrustedNetworks = 256;

struct ShareSettings {
  bool enabled = false;
  std::string path;  // as the user chose it; empty when no folder is set

  bool operator==(const ShareSettings&) const = default;
};

struct NetworkSettings {
  std::optional<std::string> preferred_adapter_id;  // none: automatic choice

  bool operator==(const NetworkSettings&) const = default;
};

// A limits block; its missing values are fixed numbers, never the root's.
struct LimitSettings {
  std::optional<std::uint64_t> max_upload_bytes = kDefaultMaxUploadBytes;  // none: no per-file limit
  std::uint64_t max_inbox_bytes = kDefaultMaxInboxBytes;
  std::uint32_t max_inbox_files = kDefaultMaxInboxFiles;
  std::optional<std::uint32_t> idle_timeout_minutes;  // none: never stops for inactivity

  bool operator==(const LimitSettings&) const = default;
};

// None in a field inherits the root value. A present `network` with a null
// adapter id means automatic choice even when the root names an adapter.
struct ProfileOverrides {
  std::optional<NetworkSettings> network;
  std::optional<std::uint16_t> port;
  std::optional<LimitSettings> limits;

  bool operator==(const ProfileOverrides&) const = default;
};

struct ShareProfile {
  std::string id{kDefaultProfileId};
  std::string name{kDefaultProfileName};
  ShareSettings download_share;
  ShareSettings upload_share;
  ProfileOverrides overrides;

  bool operator==(const ShareProfile&) const = default;
};

struct TrustedNetwork {
  std::string id;
  std::string name;
  std::string category;
  std::optional<std::string> last_used_at;  // RFC 3339; none when never recorded

  bool operator==(const TrustedNetwork&) const = default;
};

struct AppSettings {
  std::uint32_t version = kCurrentSchemaVersion;
  std::vector<ShareProfile> profiles{ShareProfile{}};
  std::string active_profile_id{kDefaultProfileId};
  std::optional<std::string> preferred_adapter_id;
  std::uint16_t port = kDefaultPort;
  std::optional<std::uint64_t> max_upload_bytes = kDefaultMaxUploadBytes;
  std::uint64_t max_inbox_bytes = kDefaultMaxInboxBytes;
  std::uint32_t max_inbox_files = kDefaultMaxInboxFiles;
  std::optional<std::uint32_t> idle_timeout_minutes;
  std::vector<TrustedNetwork> trusted_networks;  // least recently remembered first

  bool operator==(const AppSettings&) const = default;
};

// Schema 4, the default profile as the active one, port 8765, the default
// limits, no adapter, no idle time, no trusted networks.
AppSettings default_settings();

// Deep copies (the records own everything, so a copy is field by field).
AppSettings clone_app_settings(const AppSettings& settings);

}  // namespace mirn::settings
