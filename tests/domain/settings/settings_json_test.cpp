/*
 * Pins how settings records are read from JSON and written back, on strings alone and without
 * files. The two helpers parse a text and hand it to the reader, and the tests compare either the
 * resulting record or the exact error message. The writers are checked against a fixed text and by
 * reading their output again.
 */
#include "domain/settings/settings_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mirn::settings {
namespace {

using nlohmann::json;

// json::parse throws on bad syntax, so the texts passed here must be well-formed JSON. Only a
// wrong type, range, length or missing field comes back as an error value.
[[nodiscard]] std::expected<AppSettings, std::string> read_text(std::string_view text) {
  return read_app_settings(json::parse(text));
}

// A profile object wrapped into a whole configuration.
[[nodiscard]] std::expected<AppSettings, std::string> read_profile_text(std::string_view profile) {
  // The other settings are absent and take their defaults, so an error can only come from the
  // profile.
  return read_text("{\"profiles\":[" + std::string(profile) + "]}");
}

// The adjacent literals join into one line without spaces. The order of the keys is part of the
// expectation.
constexpr std::string_view kDefaultCompact =
    R"({"version":4,"profiles":[{"id":"00000000-0000-4000-8000-000000000001","name":"Standard",)"
    R"("downloadShare":{"enabled":false,"path":""},"uploadShare":{"enabled":false,"path":""},)"
    R"("overrides":{"network":null,"port":null,"limits":null}}],)"
    R"("activeProfileId":"00000000-0000-4000-8000-000000000001","preferredAdapterId":null,"port":8765,)"
    R"("maxUploadBytes":21474836480,"maxInboxBytes":107374182400,"maxInboxFiles":10000,)"
    R"("idleTimeoutMinutes":null,"trustedNetworks":[]})";

TEST(SettingsJson, DefaultsWriteCompactlyInRecordOrder) {
  EXPECT_EQ(serialize_app_settings(default_settings()), kDefaultCompact);
}

TEST(SettingsJson, EmptyObjectsReadAsTheDefaults) {
  EXPECT_EQ(read_text("{}"), default_settings());
  const auto settings = read_profile_text("{}");
  ASSERT_TRUE(settings) << settings.error();
  // An empty profile object counts as one profile with default fields, while an empty
  // configuration gets the default list.
  EXPECT_EQ(settings->profiles, std::vector{ShareProfile{}});
}

TEST(SettingsJson, ReadingFailsWithTheFirstProblemInKeyOrder) {
  struct Case {
    std::string_view text, message;
  };
  // The parser keeps object keys sorted, so with both port and maxInboxBytes wrong the latter is
  // reported, whatever their order in the text. Integers fail by range (70000 is above 65535,
  // 4294967296 is 2^32), and a number with a fraction or exponent fails by type even if its value
  // is whole: 1e3 is reported as 1000.0.
  for (auto [text, message] : {
           Case{R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
           Case{R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
           Case{R"({"port":8765.0})", "invalid type: floating point `8765.0`, expected u16"},
           Case{R"({"port":1e3})", "invalid type: floating point `1000.0`, expected u16"},
           Case{R"({"port":null})", "invalid type: null, expected u16"},
           Case{R"({"port":"8765"})", "invalid type: string \"8765\", expected u16"},
           Case{R"({"port":true})", "invalid type: boolean `true`, expected u16"},
           Case{R"({"maxInboxFiles":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           Case{R"({"maxInboxBytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
           Case{R"({"maxUploadBytes":[]})", "invalid type: sequence, expected u64"},
           Case{R"({"idleTimeoutMinutes":{}})", "invalid type: map, expected u32"},
           Case{R"({"profiles":null})", "invalid type: null, expected a sequence"},
           Case{R"({"activeProfileId":5})", "invalid type: integer `5`, expected a string"},
           Case{R"({"port":"x","maxInboxBytes":"y"})", "invalid type: string \"y\", expected u64"},
           Case{R"({"port":"a\"b\\"})", R"(invalid type: string "a\"b\\", expected u16)"},
           Case{"5", "invalid type: integer `5`, expected struct AppSettings"},
           Case{R"({"trustedNetworks":[{"id":"a","name":"n"}]})", "missing field `category`"},
           Case{R"({"trustedNetworks":[{}]})", "missing field `id`"},
           Case{R"({"trustedNetworks":[["a","b","c"]]})",
                "invalid length 3, expected struct TrustedNetwork with 4 elements"},
           Case{R"({"trustedNetworks":[["a","b","c",null,1]]})", "invalid length 5, expected fewer elements in array"},
       }) {
    const auto result = read_text(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), message) << text;
  }
}

TEST(SettingsJson, ProfileRecordsFailWithTheirOwnNames) {
  struct Case {
    std::string_view profile, message;
  };
  // The fields of a share are required, unlike those of a profile, so an object with only enabled
  // fails on path. An array in place of a share needs exactly two elements.
  for (auto [profile, message] : {
           Case{R"({"overrides":null})", "invalid type: null, expected struct ProfileOverrides"},
           Case{R"({"overrides":{"network":5}})", "invalid type: integer `5`, expected struct NetworkSettings"},
           Case{R"({"overrides":{"limits":"x"}})", "invalid type: string \"x\", expected struct LimitSettings"},
           Case{R"({"downloadShare":{"enabled":true}})", "missing field `path`"},
           Case{R"({"downloadShare":{}})", "missing field `enabled`"},
           Case{R"({"downloadShare":{"enabled":1,"path":""}})", "invalid type: integer `1`, expected a boolean"},
           Case{R"({"uploadShare":[true]})", "invalid length 1, expected struct ShareSettings with 2 elements"},
           Case{R"({"uploadShare":[true,"/x",3]})", "invalid length 3, expected fewer elements in array"},
           Case{R"({"uploadShare":false})", "invalid type: boolean `false`, expected struct ShareSettings"},
           Case{R"("p")", "invalid type: string \"p\", expected struct ShareProfile"},
       }) {
    const auto result = read_profile_text(profile);
    ASSERT_FALSE(result) << profile;
    EXPECT_EQ(result.error(), message) << profile;
  }
}

TEST(SettingsJson, NullAndMissingAreDifferentStates) {
  // A null limit means no limit, a missing one means the default. Unknown keys, whatever they
  // hold, are passed over.
  const auto settings = read_text(R"({"maxUploadBytes":null,"Port":1,"comment":{"any":[1]},"profiles":[
      {"overrides":{"network":{},"limits":{"maxInboxFiles":5}}},
      {"id":"b","overrides":{"network":null,"port":null}},
      {"id":"c","overrides":{}}]})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->max_upload_bytes, std::nullopt);
  EXPECT_EQ(settings->port, kDefaultPort);  // "Port" is another key
  const auto& first = settings->profiles[0].overrides;
  // An empty network object is an override in its own right, one that sets the adapter to none. It
  // must not collapse into the state without an override.
  ASSERT_TRUE(first.network);
  EXPECT_EQ(first.network->preferred_adapter_id, std::nullopt);
  // Only maxInboxFiles was given. The other limits are filled from the defaults and not from the
  // settings around the profile.
  EXPECT_EQ(first.limits, (LimitSettings{kDefaultMaxUploadBytes, kDefaultMaxInboxBytes, 5, std::nullopt}));
  // Explicit nulls and an empty overrides object end in the same state: nothing is overridden.
  EXPECT_EQ(settings->profiles[1].overrides, ProfileOverrides{});
  EXPECT_EQ(settings->profiles[2].overrides, ProfileOverrides{});

  EXPECT_EQ(read_text("{}")->max_upload_bytes, kDefaultMaxUploadBytes);
  const std::string written = serialize_app_settings(*settings);
  EXPECT_NE(written.find(R"("maxUploadBytes":null)"), std::string::npos);
  EXPECT_NE(written.find(R"("network":{"preferredAdapterId":null})"), std::string::npos);
  // Unknown keys are not carried along, so a read followed by a write loses them.
  EXPECT_EQ(written.find("comment"), std::string::npos);
}

TEST(SettingsJson, ArrayFormsFillTheFieldsInOrder) {
  // The profile gives three of its fields and the rest stay at their defaults. The share and the
  // network inside must be complete, so the network spells out its final null.
  const auto settings = read_text(R"({"profiles":[["p1","Arbeit",[true,"/srv"]]],
                                      "trustedNetworks":[["id","Heim","Privat",null]]})");
  ASSERT_TRUE(settings) << settings.error();
  const ShareProfile& profile = settings->profiles.at(0);
  EXPECT_EQ(profile.id, "p1");
  EXPECT_EQ(profile.name, "Arbeit");
  EXPECT_EQ(profile.download_share, (ShareSettings{true, "/srv"}));
  EXPECT_EQ(profile.upload_share, ShareSettings{});
  EXPECT_EQ(settings->trusted_networks.at(0), (TrustedNetwork{"id", "Heim", "Privat", std::nullopt}));
}

TEST(SettingsJson, WritingAndReadingGiveBackTheSameRecord) {
  AppSettings settings;
  // Has to come back as 3: the writers put out the version they are given, while raising it is
  // left to store_settings.
  settings.version = 3;
  settings.preferred_adapter_id = "eth0|10.0.0.2";
  settings.max_upload_bytes = std::nullopt;
  // Zero has to stay a value of its own and not turn into null.
  settings.idle_timeout_minutes = 0;
  // The largest 32-bit and 64-bit values. The second would lose digits if it passed through a
  // double, and would not fit a signed integer.
  settings.max_inbox_files = 4'294'967'295u;
  settings.max_inbox_bytes = 18'446'744'073'709'551'615ull;
  ShareProfile second;
  // The settings already hold the default profile, so this becomes the second one.
  second.id = "{00000000-0000-4000-8000-000000000002}";
  second.name = "Ärger \"quoted\" C:\\Users\\x/y \x01\x1f\b\t\n\f\r\x7f";
  second.download_share = {true, "C:\\Daten"};
  second.overrides = {NetworkSettings{"wlan"}, 9000, LimitSettings{1, 2, 3, 4}};
  settings.profiles.push_back(second);
  settings.trusted_networks = {{"n1", "Heim", "Privat", "2026-09-03T10:00:00Z"},
                               {"n2", "Büro", "Domäne", std::nullopt}};

  const std::string compact = serialize_app_settings(settings);
  EXPECT_EQ(read_text(compact), settings);
  // Unlike the compact writer this one can fail, so its result is checked before use.
  const auto pretty = pretty_app_settings(settings);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(read_text(*pretty), settings);

  // Only quotation mark, backslash and control characters are escaped.
  EXPECT_NE(compact.find(R"("name":"Ärger \"quoted\" C:\\Users\\x/y \u0001\u001f\b\t\n\f\r)"
                         "\x7f"
                         R"(")"),
            std::string::npos)
      << compact;
}

TEST(SettingsJson, InvalidUtf8FailsOnlyThePrettyWriter) {
  AppSettings settings;
  // The byte 0xFF occurs nowhere in valid UTF-8.
  settings.profiles[0].name = "bad\xFF";
  EXPECT_FALSE(pretty_app_settings(settings));
  // The compact writer puts the replacement character U+FFFD (EF BF BD) in place of the bad byte,
  // so its output stays valid but no longer matches the record.
  EXPECT_NE(serialize_app_settings(settings).find("bad\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace mirn::settings
