/*
 * Upgrades a settings object in place through a table of steps, one for each older schema. A step
 * expects the shape its predecessor left and writes the new version number last. Only the step
 * from 2 to 3 returns an error of its own, and the object is then left partly changed, so the
 * caller must discard it. Field types are mostly not checked here; wrong ones travel on to the
 * reader.
 */
#include "domain/settings/migration.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/fill_text.h"
#include "common/text.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/settings_texts.h"

namespace mirn::settings {
namespace {

using nlohmann::json;
using Step = std::expected<void, std::string>;

json empty_share() { return json{{"enabled", false}, {"path", ""}}; }

// Adds `key` only when the object lacks it.
void add(json& root, const char* key, json value) {
  // A key holding null counts as present and is kept.
  if (!root.contains(key)) root[key] = std::move(value);
}

// Takes `key` out of the object; none when it was absent.
std::optional<json> take(json& root, const char* key) {
  const auto found = root.find(key);
  if (found == root.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element and invalidates the iterator.
  json value = std::move(*found);
  root.erase(found);
  return value;
}

[[nodiscard]] Step from_0_to_1(json& root) {
  add(root, "downloadShare", empty_share());
  add(root, "uploadShare", empty_share());
  add(root, "preferredAdapterId", nullptr);
  add(root, "port", kDefaultPort);
  add(root, "maxUploadBytes", kDefaultMaxUploadBytes);
  add(root, "maxInboxBytes", kDefaultMaxInboxBytes);
  add(root, "maxInboxFiles", kDefaultMaxInboxFiles);
  add(root, "idleTimeoutMinutes", nullptr);
  add(root, "trustedNetworks", json::array());
  root["version"] = 1;
  return {};
}

[[nodiscard]] Step from_1_to_2(json& root) {
  // Erasing an absent key does nothing, so no check is needed.
  root.erase("uiVersion");
  root["version"] = 2;
  return {};
}

// Schema 2 kept bare network ids; they become records with made-up names.
[[nodiscard]] Step from_2_to_3(json& root) {
  // A missing key becomes an empty list, but an explicit null is still no array and fails below.
  const json ids = take(root, "trustedNetworks").value_or(json::array());
  if (!ids.is_array()) return std::unexpected(std::string(texts::kTrustedNetworksNotList));
  // Checked for the whole list first, because get_ref below throws on an element that is not a
  // string.
  if (!std::all_of(ids.begin(), ids.end(), [](const json& id) { return id.is_string(); })) {
    return std::unexpected(std::string(texts::kTrustedNetworkNotText));
  }
  json networks = json::array();
  std::vector<std::string> taken;
  for (const json& element : ids) {
    const auto& id = element.get_ref<const std::string&>();
    // Trimming only decides whether the id is blank; the id is stored untrimmed, so "a" and " a"
    // stay two networks.
    if (text::trim_white_space(id).empty()) continue;
    if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
    // Added before the name is built, so numbers start at 1 and skip nothing: "a", "", "a", "b"
    // yield a with 1 and b with 2.
    taken.push_back(id);
    networks.push_back(json{
        {"id", id},
        {"name", text::fill_text(texts::kMigratedNetworkName, {{"number", std::to_string(taken.size())}})},
        {"category", texts::kMigratedNetworkCategory},
        {"lastUsedAt", nullptr},
    });
  }
  root["trustedNetworks"] = std::move(networks);
  root["version"] = 3;
  return {};
}

// Schema 3 had one pair of shares at the root; it becomes the one profile.
[[nodiscard]] Step from_3_to_4(json& root) {
  json download = take(root, "downloadShare").value_or(empty_share());
  json upload = take(root, "uploadShare").value_or(empty_share());
  json profile = json::object();
  profile["id"] = kDefaultProfileId;
  profile["name"] = kDefaultProfileName;
  profile["downloadShare"] = std::move(download);
  profile["uploadShare"] = std::move(upload);
  // Empty overrides inherit everything, so the adapter, port and limits left at the root stay in
  // force.
  profile["overrides"] = json::object();
  root["profiles"] = json::array({std::move(profile)});
  root["activeProfileId"] = kDefaultProfileId;
  root["version"] = 4;
  return {};
}

}  // namespace

std::expected<void, std::string> migrate_settings_object(nlohmann::json& root, std::uint32_t from) {
  constexpr Step (*steps[])(json&) = {from_0_to_1, from_1_to_2, from_2_to_3, from_3_to_4};
  // The index is the schema being left: from 2 runs steps[2] and steps[3], from 4 runs none.
  // Raising kCurrentSchemaVersion needs a new table entry, or the index runs past the end.
  for (std::uint32_t version = from; version < kCurrentSchemaVersion; ++version) {
    if (auto result = steps[version](root); !result) return result;
  }
  return {};
}

}  // namespace mirn::settings
