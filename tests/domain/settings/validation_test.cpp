/*
 * Checks the rules that settings must pass, how effective values are worked out and how trusted
 * networks are remembered. The main table gives each row fresh default settings, changes them and
 * compares the text of the reported rule with the expected one, so neighbouring rows such as ports
 * 1023 and 1024 mark a limit from both sides. Later tests cover the extra rules for a start,
 * overrides that replace root values, the bounded network list, equality and the error codes
 * behind the sentences. Several cases lean on the default profile already having the id that
 * profile_id(1) builds.
 */
#include "domain/settings/validation.h"

#include <functional>

#include <gtest/gtest.h>

#include "domain/settings/effective_settings.h"
#include "domain/settings/settings_texts.h"
#include "domain/settings/trusted_networks.h"
#include "support/numbered_text.h"

namespace mirn::settings {
namespace {

using mirn::testing::numbered;

// The fixed part has 24 characters and the zero-padded number 12, so n = 1 gives a 36-character id
// ending in 000000000001. With the terminator that takes 37 of the 40 bytes.
std::string profile_id(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

// Sets only the id and the name; the rest stays as ShareProfile initialises it. Tests that add
// profiles to the defaults start at n = 2 unless they want the id to collide.
ShareProfile profile(int n, std::string name) {
  ShareProfile p;
  p.id = profile_id(n);
  p.name = std::move(name);
  return p;
}

// Only the id varies, so a row that fails with this helper's network fails over the id or over a
// field the row sets afterwards.
TrustedNetwork network(std::string id) { return {std::move(id), "Heim", "Privat", std::nullopt}; }

// Counts pieces, not bytes: 64 times the two-byte "ä" is 64 characters but 128 bytes, which is how
// the rows tell character limits from byte limits.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Turns success into "ok" so that passing and failing rows share one expected column and a
// mismatch prints readable text.
std::string result_text(const CheckResult& result) { return result ? std::string("ok") : result.error(); }

// Name rows show that spaces at the ends are dropped before counting: 2 + 64 + 1 characters pass
// because 64 remain. A tab follows the same idea, fine at the ends but refused inside. The "no
// profiles" row also leaves the active id pointing at nothing, yet the count is what gets
// reported.
TEST(SettingsValidation, RulesAndTheirBoundaries) {
  struct Case {
    const char* what;
    // Receives the settings by reference and edits them in place, so one row can change several
    // fields that belong together.
    std::function<void(AppSettings&)> change;
    std::string_view expected;  // "ok" when the settings pass
  };
  // Rows that change the first profile's id set active_profile_id to the same string, because the
  // active id has to match a profile exactly; otherwise a well-formed id would still fail as a
  // missing active profile. Length alone does not make an id valid: the misplaced hyphens give
  // groups of 7, 5, 4, 4 and 12, which is still 36 characters.
  const std::vector<Case> cases = {
      {"defaults", [](AppSettings&) {}, "ok"},
      {"port 1023", [](AppSettings& s) { s.port = 1023; }, texts::kPortOutOfRange},
      {"port 1024", [](AppSettings& s) { s.port = 1024; }, "ok"},
      {"override port 80", [](AppSettings& s) { s.profiles[0].overrides.port = 80; }, texts::kPortOutOfRange},
      {"upload limit 0", [](AppSettings& s) { s.max_upload_bytes = 0; }, texts::kUploadLimitZero},
      {"inbox bytes 0", [](AppSettings& s) { s.max_inbox_bytes = 0; }, texts::kInboxBytesZero},
      {"inbox files 0", [](AppSettings& s) { s.max_inbox_files = 0; }, texts::kInboxFilesZero},
      {"upload equals inbox", [](AppSettings& s) { s.max_upload_bytes = s.max_inbox_bytes; }, "ok"},
      {"upload above inbox", [](AppSettings& s) { s.max_upload_bytes = s.max_inbox_bytes + 1; },
       texts::kUploadLimitAboveInbox},
      {"no upload limit, inbox 1",
       [](AppSettings& s) {
         // With no upload limit there is nothing to compare with the inbox size, so even an inbox
         // of one byte passes.
         s.max_upload_bytes.reset();
         s.max_inbox_bytes = 1;
       },
       "ok"},
      {"override limits checked",
       [](AppSettings& s) {
         // The order is upload bytes, inbox bytes, inbox files, idle minutes. The upload limit 5
         // exceeds the inbox 4, so the block fails on its own although the root limits are still
         // the valid defaults.
         s.profiles[0].overrides.limits = LimitSettings{5, 4, 1, std::nullopt};
       },
       texts::kUploadLimitAboveInbox},
      {"no profiles", [](AppSettings& s) { s.profiles.clear(); }, texts::kProfileCount},
      {"32 profiles",
       [](AppSettings& s) {
         // Adds 31 profiles to the default one, which makes exactly 32. Starting at 2 keeps clear
         // of the default id, and the numbered names keep the repeated-name rule quiet.
         for (int i = 2; i <= 32; ++i) s.profiles.push_back(profile(i, numbered("P", i)));
       },
       "ok"},
      {"33 profiles",
       [](AppSettings& s) {
         // One round more than the row before: 32 added to the default one makes 33.
         for (int i = 2; i <= 33; ++i) s.profiles.push_back(profile(i, numbered("P", i)));
       },
       texts::kProfileCount},
      {"repeated default id", [](AppSettings& s) { s.profiles.push_back(profile(1, "Zwei")); },
       texts::kProfileIdInvalid},
      {"ids differing in case",
       [](AppSettings& s) {
         // The two ids differ only in the A of the first group. They count as different, so ids
         // are compared as written and not by the value they encode.
         s.profiles[0].id = "0000000A-0000-4000-8000-000000000001";
         s.active_profile_id = s.profiles[0].id;
         s.profiles.push_back(profile(1, "Zwei"));
         // Overwrites the id that profile(1, ...) supplied; only the helper's name is wanted here.
         s.profiles[1].id = "0000000a-0000-4000-8000-000000000001";
       },
       "ok"},
      {"id in braces", [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = "{" + profile_id(1) + "}"; },
       "ok"},
      {"urn id", [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = "urn:uuid:" + profile_id(1); }, "ok"},
      {"32 digits", [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = repeated("aB", 16); }, "ok"},
      {"36 characters, hyphens misplaced",
       [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = "0000000-00000-4000-8000-000000000001"; },
       texts::kProfileIdInvalid},
      {"36 hex digits", [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = repeated("a", 36); },
       texts::kProfileIdInvalid},
      {"last digit not hex",
       [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = "00000000-0000-4000-8000-00000000000g"; },
       texts::kProfileIdInvalid},
      {"32 digits, the last not hex",
       [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = repeated("aB", 15) + "aG"; },
       texts::kProfileIdInvalid},
      {"brace not closed", [](AppSettings& s) { s.active_profile_id = s.profiles[0].id = "{" + profile_id(1) + ")"; },
       texts::kProfileIdInvalid},
      {"blank name", [](AppSettings& s) { s.profiles[0].name = " \xE3\x80\x80"; }, texts::kProfileNameInvalid},
      {"64 characters", [](AppSettings& s) { s.profiles[0].name = repeated("\xC3\xA4", 64); }, "ok"},
      {"65 characters", [](AppSettings& s) { s.profiles[0].name = repeated("a", 65); }, texts::kProfileNameInvalid},
      {"64 characters with spaces around", [](AppSettings& s) { s.profiles[0].name = "  " + repeated("a", 64) + " "; },
       "ok"},
      {"tab inside", [](AppSettings& s) { s.profiles[0].name = "a\tb"; }, texts::kProfileNameInvalid},
      {"tab at the ends", [](AppSettings& s) { s.profiles[0].name = "\tab\t"; }, "ok"},
      {"right-to-left override",
       [](AppSettings& s) {
         // The literal is split because a hex escape takes every hex digit that follows: written
         // together, the "b" would become part of \xAE. The bytes are U+202E.
         s.profiles[0].name =
             "a\xE2\x80\xAE"
             "b";
       },
       texts::kProfileNameInvalid},
      {"pop directional isolate",
       [](AppSettings& s) {
         // U+2069, split before the "b" for the same reason. Closing marks are refused as well as
         // opening ones.
         s.profiles[0].name =
             "a\xE2\x81\xA9"
             "b";
       },
       texts::kProfileNameInvalid},
      {"zero width space allowed",
       [](AppSettings& s) {
         // U+200B is invisible but does not change the text direction, and it passes.
         s.profiles[0].name =
             "a\xE2\x80\x8B"
             "b";
       },
       "ok"},
      {"names equal ignoring case and space",
       [](AppSettings& s) {
         s.profiles[0].name = "Arbeit";
         // Differs from "Arbeit" in both case and outer spaces, so the comparison must remove both
         // differences to find the repeat.
         s.profiles.push_back(profile(2, " arbeit "));
       },
       texts::kProfileNameRepeated},
      {"names equal after full lower-casing",
       [](AppSettings& s) {
         // A capital sigma at the end of a word lower-cases to ς, not σ. Lower-casing letter by
         // letter would give οσ and miss the match with the second name.
         s.profiles[0].name = "\xCE\x9F\xCE\xA3";  // ΟΣ -> ος
         s.profiles.push_back(profile(2, "\xCE\xBF\xCF\x82"));
       },
       texts::kProfileNameRepeated},
      {"override adapter blank", [](AppSettings& s) { s.profiles[0].overrides.network = NetworkSettings{" "}; },
       texts::kProfileAdapterIdInvalid},
      {"override adapter 1025 bytes",
       [](AppSettings& s) { s.profiles[0].overrides.network = NetworkSettings{repeated("a", 1025)}; },
       texts::kProfileAdapterIdInvalid},
      {"override adapter null", [](AppSettings& s) { s.profiles[0].overrides.network = NetworkSettings{}; }, "ok"},
      {"active id in other case",
       [](AppSettings& s) {
         // The profile id and the active id differ only in the last letter's case, so the lookup
         // finds no profile.
         s.profiles[0].id = "00000000-0000-4000-8000-00000000000A";
         s.active_profile_id = "00000000-0000-4000-8000-00000000000a";
       },
       texts::kActiveProfileMissing},
      {"256 networks",
       [](AppSettings& s) {
         // The ids "0" to "255" are all distinct, so only the count is under test.
         for (int i = 0; i < 256; ++i) s.trusted_networks.push_back(network(std::to_string(i)));
       },
       "ok"},
      {"257 networks",
       [](AppSettings& s) {
         for (int i = 0; i < 257; ++i) s.trusted_networks.push_back(network(std::to_string(i)));
       },
       texts::kTooManyTrustedNetworks},
      {"network id 1024 bytes", [](AppSettings& s) { s.trusted_networks = {network(repeated("a", 1024))}; }, "ok"},
      {"network id 1025 bytes", [](AppSettings& s) { s.trusted_networks = {network(repeated("a", 1025))}; },
       texts::kNetworkIdInvalid},
      {"network id blank", [](AppSettings& s) { s.trusted_networks = {network("\t")}; }, texts::kNetworkIdInvalid},
      {"network id repeated",
       [](AppSettings& s) {
         // The repeat is not next to its twin, so comparing neighbours alone would miss it.
         s.trusted_networks = {network("a"), network("b"), network("a")};
       },
       texts::kNetworkIdRepeated},
      {"network ids differ in case",
       [](AppSettings& s) {
         s.trusted_networks = {network("a"), network("A")};
       },
       "ok"},
      {"name of 512 bytes",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         // 256 two-byte characters are 512 bytes. Unlike profile names, network names are limited
         // by bytes.
         s.trusted_networks[0].name = repeated("\xC3\xA4", 256);
       },
       "ok"},
      {"name of 513 bytes",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         // One ASCII byte on top makes 513, while the character count is only 257.
         s.trusted_networks[0].name = repeated("\xC3\xA4", 256) + "x";
       },
       texts::kNetworkNameInvalid},
      {"category of 128 bytes",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         // The category is measured in bytes too: 64 times two is 128.
         s.trusted_networks[0].category = repeated("\xC3\xBC", 64);
       },
       "ok"},
      {"category of 129 bytes",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         s.trusted_networks[0].category = repeated("\xC3\xBC", 64) + "x";
       },
       texts::kNetworkCategoryInvalid},
      {"lastUsedAt Z",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         s.trusted_networks[0].last_used_at = "2026-09-03T10:00:00Z";
       },
       "ok"},
      {"lastUsedAt offset",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         s.trusted_networks[0].last_used_at = "2026-09-03T12:00:00+02:00";
       },
       "ok"},
      {"lastUsedAt bare date",
       [](AppSettings& s) {
         s.trusted_networks = {network("a")};
         // A date without a time and an offset is not enough.
         s.trusted_networks[0].last_used_at = "2026-09-03";
       },
       texts::kNetworkLastUsedInvalid},
      {"rule order: port before profiles",
       [](AppSettings& s) {
         // Both the port and the empty profile list are wrong; the port must be the one reported.
         s.port = 1;
         s.profiles.clear();
       },
       texts::kPortOutOfRange},
      {"rule order: profiles before networks",
       [](AppSettings& s) {
         // The empty profile name and the empty network id are both invalid, and the profile is
         // reported first.
         s.profiles[0].name = "";
         s.trusted_networks = {network("")};
       },
       texts::kProfileNameInvalid},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no change leaks into the next one.
    AppSettings settings = default_settings();
    c.change(settings);
    EXPECT_EQ(result_text(validate_settings(settings)), c.expected) << c.what;
  }
}

TEST(SettingsValidation, StartNeedsAnEnabledShareWithAFolder) {
  struct Case {
    // Each share is given as its enabled flag and its folder.
    ShareSettings download, upload;
    std::string_view expected;
  };
  // The folder matters only for an enabled share: a blank folder on a disabled one leads to the
  // complaint that no share is enabled. Spaces and tabs count as no folder.
  for (const auto& [download, upload, expected] : {
           Case{{false, "   "}, {false, ""}, texts::kNoShareEnabled},
           Case{{true, "   "}, {false, ""}, texts::kDownloadFolderMissing},
           Case{{false, ""}, {true, "\t"}, texts::kUploadFolderMissing},
           Case{{true, "/srv"}, {false, ""}, "ok"},
           Case{{false, ""}, {true, "/in"}, "ok"},
       }) {
    AppSettings settings = default_settings();
    settings.profiles[0].download_share = download;
    settings.profiles[0].upload_share = upload;
    EXPECT_EQ(result_text(validate_for_start(settings)), expected);
  }
  // The share alone would be fit to start, so the port error shows that the start check applies
  // the general rules as well.
  AppSettings invalid = default_settings();
  invalid.port = 80;
  invalid.profiles[0].download_share = {true, "/srv"};
  EXPECT_EQ(result_text(validate_for_start(invalid)), texts::kPortOutOfRange);
}

TEST(EffectiveSettings, OverridesReplaceRootValuesAsBlocks) {
  AppSettings settings = default_settings();
  settings.preferred_adapter_id = "root-adapter";
  settings.port = 9000;
  settings.idle_timeout_minutes = 30;
  // The spaces around the folder must come back unchanged, since resolving does not trim.
  settings.profiles[0].download_share = {true, " /srv "};

  auto inherited = resolve_active_profile(settings);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(*inherited, (EffectiveSettings{{true, " /srv "},
                                           {},
                                           "root-adapter",
                                           9000,
                                           kDefaultMaxUploadBytes,
                                           kDefaultMaxInboxBytes,
                                           kDefaultMaxInboxFiles,
                                           30}));

  // Each block that is present replaces its root values whole, empty fields included.
  // NetworkSettings{} therefore clears "root-adapter", and the limits block clears the upload
  // limit and the 30 idle minutes instead of inheriting them.
  settings.profiles[0].overrides = {NetworkSettings{}, 10000, LimitSettings{std::nullopt, 7, 8, std::nullopt}};
  auto overridden = resolve_active_profile(settings);
  ASSERT_TRUE(overridden);
  EXPECT_EQ(*overridden,
            (EffectiveSettings{{true, " /srv "}, {}, std::nullopt, 10000, std::nullopt, 7, 8, std::nullopt}));

  // Resolving reports an active id without a profile itself, without a validation call before it.
  settings.active_profile_id = "missing";
  EXPECT_EQ(resolve_active_profile(settings).error(), texts::kActiveProfileMissing);
}

TEST(EffectiveSettings, TheFirstProfileWithTheActiveIdIsUsed) {
  AppSettings settings = default_settings();
  // Shares its id with the default profile. Validation would refuse this, but resolving has to
  // pick one, and the disabled upload share shows it took the first.
  settings.profiles.push_back(profile(1, "Zweites"));
  settings.profiles[1].upload_share = {true, "/in"};
  const auto effective = resolve_active_profile(settings);
  ASSERT_TRUE(effective);
  EXPECT_FALSE(effective->upload_share.enabled);
}

TEST(TrustedNetworks, RememberingMovesToTheEndAndKeeps256) {
  AppSettings settings = default_settings();
  // Fills the list to its limit with "0" to "255", oldest first.
  for (int i = 0; i < 256; ++i) settings.trusted_networks.push_back(network(std::to_string(i)));

  TrustedNetwork again = network("5");
  again.last_used_at = "2026-09-03T10:00:00+00:00";
  // The id is already known, so the old entry leaves index 5 and the new one goes to the end. The
  // size stays 256, nothing is dropped from the front, and "6" moves up to index 5.
  remember_trusted_network(settings, again);
  ASSERT_EQ(settings.trusted_networks.size(), 256u);
  EXPECT_EQ(settings.trusted_networks.front().id, "0");
  EXPECT_EQ(settings.trusted_networks.back(), again);
  EXPECT_EQ(settings.trusted_networks[5].id, "6");

  // An unknown id would make 257 entries, so the oldest, "0", is dropped and "1" becomes the
  // front. The list then still passes validation.
  remember_trusted_network(settings, network("new"));
  ASSERT_EQ(settings.trusted_networks.size(), 256u);
  EXPECT_EQ(settings.trusted_networks.front().id, "1");
  EXPECT_EQ(settings.trusted_networks.back().id, "new");
  EXPECT_TRUE(validate_settings(settings));
}

TEST(SettingsEquality, EqualityDistinguishesTheNetworkOverrideStates) {
  // Three states must stay distinct: no network override, an override without an adapter, and an
  // override naming one. The first inherits the root adapter while the second clears it, so
  // treating them as equal would hide a real change.
  std::vector<ShareProfile> none{ShareProfile{}};
  std::vector<ShareProfile> automatic = none;
  automatic[0].overrides.network = NetworkSettings{};
  std::vector<ShareProfile> named = none;
  named[0].overrides.network = NetworkSettings{"a"};
  EXPECT_EQ(none, none);
  EXPECT_NE(none, automatic);
  EXPECT_NE(automatic, named);
  EXPECT_NE(std::vector{network("a")}, std::vector{network("A")});
}

}  // namespace
}  // namespace mirn::settings

namespace mirn::settings {
namespace {

// Ties each code to its text. The loop sees only what the table lists, so a new code needs its own
// row.
TEST(SettingsCheckErrors, EveryCodeKeepsItsSentence) {
  const std::pair<SettingsCheckError, std::string_view> cases[] = {
      {SettingsCheckError::port_out_of_range, texts::kPortOutOfRange},
      {SettingsCheckError::upload_limit_zero, texts::kUploadLimitZero},
      {SettingsCheckError::inbox_bytes_zero, texts::kInboxBytesZero},
      {SettingsCheckError::inbox_files_zero, texts::kInboxFilesZero},
      {SettingsCheckError::upload_limit_above_inbox, texts::kUploadLimitAboveInbox},
      {SettingsCheckError::profile_count, texts::kProfileCount},
      {SettingsCheckError::profile_id_invalid, texts::kProfileIdInvalid},
      {SettingsCheckError::profile_name_invalid, texts::kProfileNameInvalid},
      {SettingsCheckError::profile_name_repeated, texts::kProfileNameRepeated},
      {SettingsCheckError::profile_adapter_id_invalid, texts::kProfileAdapterIdInvalid},
      {SettingsCheckError::active_profile_missing, texts::kActiveProfileMissing},
      {SettingsCheckError::too_many_trusted_networks, texts::kTooManyTrustedNetworks},
      {SettingsCheckError::network_id_invalid, texts::kNetworkIdInvalid},
      {SettingsCheckError::network_id_repeated, texts::kNetworkIdRepeated},
      {SettingsCheckError::network_name_invalid, texts::kNetworkNameInvalid},
      {SettingsCheckError::network_category_invalid, texts::kNetworkCategoryInvalid},
      {SettingsCheckError::network_last_used_invalid, texts::kNetworkLastUsedInvalid},
      {SettingsCheckError::no_share_enabled, texts::kNoShareEnabled},
      {SettingsCheckError::download_folder_missing, texts::kDownloadFolderMissing},
      {SettingsCheckError::upload_folder_missing, texts::kUploadFolderMissing},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(settings_check_text(code), text);
}

TEST(SettingsCheckErrors, TypedChecksNameTheFirstFailedRule) {
  AppSettings settings = default_settings();
  // The defaults have no share enabled, so they pass the general rules but not the start check.
  EXPECT_EQ(check_for_start(settings), std::unexpected(SettingsCheckError::no_share_enabled));
  settings.profiles[0].upload_share = {true, "  "};
  EXPECT_EQ(check_for_start(settings), std::unexpected(SettingsCheckError::upload_folder_missing));
  // The blank upload folder is still there, yet both checks now name the port, because the general
  // rules run before the start rules.
  settings.port = 80;
  EXPECT_EQ(check_settings(settings), std::unexpected(SettingsCheckError::port_out_of_range));
  EXPECT_EQ(check_for_start(settings), std::unexpected(SettingsCheckError::port_out_of_range));
}

}  // namespace
}  // namespace mirn::settings
