#include "network/network_profiles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/app_identity.h"
#include "network/adapter_list.h"

namespace mirn::network {
namespace {

constexpr std::array<std::string_view, 5> kPublicZones = {"public", "external", "dmz", "block", "drop"};
constexpr std::array<std::string_view, 4> kPrivateZones = {"home", "work", "internal", "trusted"};

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool contains(auto const& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string_view category_text(long long category) {
  switch (category) {
    case 0:
      return texts::kCategoryPublic;
    case 1:
      return texts::kCategoryPrivate;
    case 2:
      return texts::kCategoryDomain;
    default:
      return texts::kCategoryUnknown;
  }
}

std::string_view category_of_zone(std::string_view zone) {
  if (contains(kPublicZones, zone)) return texts::kCategoryPublic;
  if (contains(kPrivateZones, zone)) return texts::kCategoryPrivate;
  return texts::kCategoryUnknown;
}

ProfileTable profiles_from_network_manager(const std::vector<platform::NetworkManagerConnection>& connections) {
  ProfileTable table;
  for (const auto& connection : connections) {
    table[normalize_adapter_guid(connection.interface_name)] =
        NetworkProfile{connection.id, std::string(category_of_zone(connection.zone)), ascii_upper(connection.uuid)};
  }
  return table;
}

ProfileTable profiles_from_file_text(std::string_view text) {
  ProfileTable table;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return table;
  for (const auto& entry : json) {
    if (!entry.is_object()) continue;
    auto interface = entry.find("interface");
    auto name = entry.find("name");
    auto id = entry.find("id");
    auto category = entry.find("category");
    if (interface == entry.end() || !interface->is_string() || name == entry.end() || !name->is_string() ||
        id == entry.end() || !id->is_string() || category == entry.end() || !category->is_number_integer())
      continue;
    table[normalize_adapter_guid(interface->get<std::string>())] =
        NetworkProfile{name->get<std::string>(), std::string(category_text(category->get<long long>())),
                       ascii_upper(id->get<std::string>())};
  }
  return table;
}

std::optional<std::filesystem::path> default_profile_file() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / std::string(kAppIdentifier) / kProfileFileName;
}

ProfileTable read_profile_table(const ProfileSources& sources) {
  ProfileTable table;
  if (sources.network_manager) {
    if (auto connections = platform::network_manager_connections()) table = profiles_from_network_manager(*connections);
  }
  if (sources.profile_file) {
    if (auto text = read_text_file(*sources.profile_file)) table.merge(profiles_from_file_text(*text));
  }
  return table;
}

}  // namespace mirn::network
