#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "network/network_texts.h"
#include "platform/net/network_manager.h"

namespace mirn::network {

inline constexpr std::string_view kProfileFileName = "network-profiles.json";

// The profile of the network an interface is connected to.
struct NetworkProfile {
  std::string name;
  std::string category;      // one of the category texts (network_texts.h)
  std::string network_guid;  // upper-case GUID text
};

// Keyed by `normalize_adapter_guid` of the interface name.
using ProfileTable = std::unordered_map<std::string, NetworkProfile>;

// 0 public, 1 private, 2 domain, anything else unknown.
std::string_view category_text(long long category);

// A firewall zone of NetworkManager as a category text; never a domain.
std::string_view category_of_zone(std::string_view zone);

ProfileTable profiles_from_network_manager(const std::vector<platform::NetworkManagerConnection>& connections);

// The profile file: [{"interface":…,"name":…,"id":"<GUID>","category":0|1|2}].
// Entries without these fields are skipped; unreadable text gives no entry.
ProfileTable profiles_from_file_text(std::string_view text);

// $XDG_CONFIG_HOME (or ~/.config) / de.mirn.desktop / network-profiles.json.
std::optional<std::filesystem::path> default_profile_file();

struct ProfileSources {
  bool network_manager = true;
  std::optional<std::filesystem::path> profile_file = default_profile_file();
};

// NetworkManager first; the profile file supplies the interfaces that
// NetworkManager does not report. Blocks.
ProfileTable read_profile_table(const ProfileSources& sources);

}  // namespace mirn::network
