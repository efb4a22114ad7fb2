#include "domain/settings/settings_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "domain/settings/messages.h"
#include "platform/fs_temp_folder.h"

namespace mirn::settings {
namespace {

namespace fs = std::filesystem;
using mirn::testing::read_whole_file;
using mirn::testing::TempFolder;

constexpr std::string_view default_pretty = R"({
  "version": 4,
  "profiles": [
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "name": "Standard",
      "downloadShare": {
        "enabled": false,
        "path": ""
      },
      "uploadShare": {
        "enabled": false,
        "path": ""
      },
      "overrides": {
        "network": null,
        "port": null,
        "limits": null
      }
    }
  ],
  "activeProfileId": "00000000-0000-4000-8000-000000000001",
  "preferredAdapterId": null,
  "port": 8765,
  "maxUploadBytes": 21474836480,
  "maxInboxBytes": 107374182400,
  "maxInboxFiles": 10000,
  "idleTimeoutMinutes": null,
  "trustedNetworks": []
})";

std::string unusable(std::string_view detail) {
  return std::string(messages::unusable_prefix) + std::string(detail) + std::string(messages::warning_suffix);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsFile : public ::testing::Test {
 protected:
  TempFolder temp;
  std::string file = temp.at("settings.json");

  // Loads `content` and checks that loading left the bytes alone.
  LoadedSettings load(std::string_view content) {
    temp.write_file("settings.json", content);
    LoadedSettings loaded = load_settings(file);
    EXPECT_EQ(read_whole_file(file), content);
    return loaded;
  }
};

TEST_F(SettingsFile, MissingFileOrFolderGivesTheDefaultsSilently) {
  for (const std::string& path : {file, temp.at("no/such/settings.json")}) {
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, default_settings());
    EXPECT_EQ(loaded.warning, std::nullopt);
  }
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(SettingsFile, UnusableContentGivesTheDefaultsAndADetail) {
  struct Case {
    std::string_view content, detail;
  };
  for (auto [content, detail] : {
           Case{"[]", messages::root_not_object},
           Case{R"({"version":4.0})", messages::version_not_integer},
           Case{R"({"version":-1})", messages::version_not_integer},
           Case{R"({"version":"4"})", messages::version_not_integer},
           Case{R"({"version":5})", "Konfigurationsschema 5 ist neuer als das unterstützte Schema 4."},
           Case{R"({"version":4294967295})",
                "Konfigurationsschema 4294967295 ist neuer als das unterstützte Schema 4."},
           Case{R"({"version":4294967296})", messages::version_too_large},
           Case{R"({"version":2,"trustedNetworks":["a",5]})", messages::trusted_network_not_text},
           Case{R"({"version":2,"trustedNetworks":{}})", messages::trusted_networks_not_list},
           Case{R"({"trustedNetworks":[{"id":"a","name":"b","category":"c"}]})", messages::trusted_network_not_text},
           Case{R"({"version":4,"port":null})",
                "Die Einstellungsfelder sind ungültig: invalid type: null, expected u16"},
           Case{R"({"version":4,"activeProfileId":"x"})",
                "Die Einstellungen sind semantisch ungültig: Das aktive Freigabeprofil existiert nicht."},
       }) {
    const LoadedSettings loaded = load(content);
    EXPECT_EQ(loaded.settings, default_settings()) << content;
    EXPECT_EQ(loaded.warning, unusable(detail)) << content;
  }
}

TEST_F(SettingsFile, SyntaxFailuresAreUnusableAndReadFailuresAreUnreadable) {
  const std::string read_prefix(messages::read_failed_prefix);
  const std::string unusable_prefix(messages::unusable_prefix);
  struct Case {
    std::string content;
    const std::string& prefix;
  };
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}";
  for (const auto& [content, prefix] : {
           Case{"", unusable_prefix},
           Case{"\xEF\xBB\xBF{}", unusable_prefix},
           Case{"{} x", unusable_prefix},
           Case{"{\"a\":1,}", unusable_prefix},
           Case{too_deep, unusable_prefix},
           Case{"3e333", unusable_prefix},
           Case{"{\"port\":1e400}", unusable_prefix},
           Case{"[-1e400," + std::string(200, '['), unusable_prefix},
           Case{"{\"a\":\"\xFF\"}", read_prefix},
           Case{"\xFF", read_prefix},
       }) {
    const LoadedSettings loaded = load(content);
    EXPECT_EQ(loaded.settings, default_settings());
    ASSERT_TRUE(loaded.warning) << ::testing::PrintToString(content);
    EXPECT_TRUE(loaded.warning->starts_with(prefix)) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with(messages::warning_suffix)) << *loaded.warning;
  }
  // 128 levels are fine; the root just is no object.
  EXPECT_EQ(load(deep_ok).warning, unusable(messages::root_not_object));
  EXPECT_NE(load(too_deep).warning->find("128"), std::string::npos);
  // A syntax error in front of the deep part is the one reported.
  const std::string early_error = "{\"a\" " + std::string(200, '[');
  EXPECT_EQ(load(early_error).warning->find("128"), std::string::npos);
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileCannotBeRead) {
  temp.make_folder("settings.json");
  const LoadedSettings loaded = load_settings(file);
  ASSERT_TRUE(loaded.warning);
  EXPECT_TRUE(loaded.warning->starts_with(messages::read_failed_prefix));
}

TEST_F(SettingsFile, OldSchemasAreMigrated) {
  const LoadedSettings empty = load("{}");
  EXPECT_EQ(empty.warning, std::nullopt);
  EXPECT_EQ(empty.settings, default_settings());

  const LoadedSettings v1 = load(R"({"version":1,"uiVersion":3,"port":9000,"maxInboxFiles":7})");
  ASSERT_EQ(v1.warning, std::nullopt);
  EXPECT_EQ(v1.settings.port, 9000);
  EXPECT_EQ(v1.settings.max_inbox_files, 7u);

  const LoadedSettings v3 = load(R"({"version":3,"downloadShare":{"enabled":true,"path":"D:\\x"},
      "profiles":[{"id":"other"}],"activeProfileId":"other"})");
  ASSERT_EQ(v3.warning, std::nullopt);
  ASSERT_EQ(v3.settings.profiles.size(), 1u);
  EXPECT_EQ(v3.settings.profiles[0].id, default_profile_id);
  EXPECT_EQ(v3.settings.profiles[0].name, "Standard");
  EXPECT_EQ(v3.settings.profiles[0].download_share, (ShareSettings{true, "D:\\x"}));
  EXPECT_EQ(v3.settings.active_profile_id, default_profile_id);
}

TEST_F(SettingsFile, SchemaTwoNetworksBecomeRecordsAndAreStoredAsSchemaFour) {
  const LoadedSettings loaded = load(R"({"version":2,"trustedNetworks":["a","  ","a","b"]})");
  ASSERT_EQ(loaded.warning, std::nullopt);
  EXPECT_EQ(loaded.settings.trusted_networks,
            (std::vector<TrustedNetwork>{{"a", "Migriertes Netzwerk 1", "Unbekannt", std::nullopt},
                                         {"b", "Migriertes Netzwerk 2", "Unbekannt", std::nullopt}}));
  ASSERT_TRUE(store_settings(file, loaded.settings));
  const LoadedSettings again = load_settings(file);
  EXPECT_EQ(again.warning, std::nullopt);
  EXPECT_EQ(again.settings, loaded.settings);
  const std::string text = read_whole_file(file);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 4,")) << text;
  EXPECT_NE(text.find("\"lastUsedAt\": null"), std::string::npos);
}

TEST_F(SettingsFile, StoringTheDefaultsWritesTheExactPrettyText) {
  const auto stored = store_settings(file, default_settings());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(read_whole_file(file), default_pretty);
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, StoringSetsTheVersionAndRefusesNewerOrInvalidSettings) {
  AppSettings old = default_settings();
  old.version = 2;
  const auto stored = store_settings(file, old);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->version, 4u);
  EXPECT_EQ(old.version, 2u);

  const std::string before = read_whole_file(file);
  AppSettings newer = default_settings();
  newer.version = 7;
  EXPECT_EQ(store_settings(file, newer).error(), "Konfigurationsschema 7 ist neuer als das unterstützte Schema 4.");
  AppSettings invalid = default_settings();
  invalid.port = 1;
  EXPECT_EQ(store_settings(file, invalid).error(), messages::port_out_of_range);
  AppSettings unwritable = default_settings();
  unwritable.profiles[0].download_share.path = "\xFF";
  EXPECT_FALSE(store_settings(file, unwritable));
  EXPECT_EQ(read_whole_file(file), before);
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(store_settings("/", default_settings()).error(), messages::invalid_config_path);
}

TEST_F(SettingsFile, StoringCreatesTheFolderChain) {
  const std::string deep = temp.at("a/b/c/settings.json");
  ASSERT_TRUE(store_settings(deep, default_settings()));
  EXPECT_EQ(read_whole_file(deep), default_pretty);
}

TEST_F(SettingsFile, FailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  // A non-empty folder where the file should be makes the rename fail.
  temp.make_folder("settings.json");
  temp.write_file("settings.json/keep", "x");
  EXPECT_FALSE(store_settings(file, default_settings()));
  EXPECT_EQ(read_whole_file(temp.at("settings.json/keep")), "x");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, BackupTakesTheLowestFreeNumber) {
  EXPECT_EQ(backup_settings_file(file), std::nullopt);
  EXPECT_TRUE(names_in(temp.path()).empty());

  const std::string content = "{\"broken\": \x01\x02";
  temp.write_file("settings.json", content);
  temp.write_file("settings.recovery-1.json", "one");
  temp.write_file("settings.recovery-2.json", "two");
  const auto copy = backup_settings_file(file);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, fs::path(temp.at("settings.recovery-3.json")));
  EXPECT_EQ(read_whole_file(temp.at("settings.recovery-3.json")), content);
  EXPECT_EQ(read_whole_file(temp.at("settings.recovery-1.json")), "one");
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"settings.json", "settings.recovery-1.json",
                                                             "settings.recovery-2.json", "settings.recovery-3.json"}));

  fs::remove(temp.at("settings.recovery-2.json"));
  EXPECT_EQ(*backup_settings_file(file), fs::path(temp.at("settings.recovery-2.json")));
}

TEST_F(SettingsFile, BackupRefusesAHundredAndFirstCopy) {
  temp.write_file("settings.json", "x");
  for (int n = 1; n <= 100; ++n) temp.write_file("settings.recovery-" + std::to_string(n) + ".json", "");
  EXPECT_EQ(backup_settings_file(file).error(), messages::too_many_backups);
  EXPECT_EQ(names_in(temp.path()).size(), 101u);
}

}  // namespace
}  // namespace mirn::settings
