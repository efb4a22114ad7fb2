/*
 * Runs the loading, storing, backing up and leftover cleaning of settings.json against real files.
 * The fixture gives each test its own temporary folder, and its load() writes a text, loads it and
 * checks that the file kept its bytes. After a store or backup the tests read the folder back, so
 * that a forgotten temporary file shows up as an extra name. The later tests need Linux: they read
 * peak memory from /proc, follow the folder with inotify, and fork children that are killed in the
 * middle of a save or switch to another user.
 */
#include "domain/settings/settings_file.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "common/fill_text.h"
#include "domain/settings/settings_json.h"
#include "domain/settings/settings_texts.h"
#include "platform/fs/temp_folder.h"
#include "support/recording_log.h"

namespace mirn::settings {
namespace {

namespace fs = std::filesystem;
using mirn::testing::read_whole_file;
using mirn::testing::TempFolder;

// The exact bytes a store of the defaults must produce: two-space indent, fields in this order,
// and no line break after the last brace. It is compared as a whole, so any new field or changed
// default has to be entered here too.
constexpr std::string_view kDefaultPretty = R"({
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

// Begins with the bracket that closes the detail. Together with a prefix it frames a warning whose
// detail is the parser's own wording, which the tests leave open.
constexpr std::string_view kWarningEnd =
    "). Sichere Standardwerte sind aktiv; die vorhandene settings.json wurde unverändert behalten.";

// Builds the complete warning from its detail, so the case tables below can list the detail alone
// and still compare the whole text.
std::string unusable(std::string_view detail) { return text::fill_text(texts::kUnusableWarning, {{"detail", detail}}); }

// Sorted, because directory_iterator promises no order. Expected lists must therefore stand in
// byte order, where '.' comes before letters. Folders, links and hidden names are listed as well.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The peak resident memory (VmHWM) of this process in bytes. `reset` sets
// the peak back to what is resident now, so that the next read shows what
// the work in between took at its most.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives the value in kB, hence the factor 1024. The prefix is six characters long,
    // and stoull skips the blanks before the number and stops at the unit: "VmHWM: 5120 kB" gives
    // 5242880.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 to clear_refs makes the kernel reset the peak. The temporary stream is flushed and
// closed at the end of the statement, so the reset has happened when the function returns.
void reset_peak_resident_bytes() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A file of `size` bytes that takes no disk space (a hole).
void make_sparse_file(const std::string& path, std::uint64_t size) {
  { std::ofstream create(path); }
  // resize_file needs an existing file, so the block above creates it, or empties an old one, and
  // closes it first. The bytes added here read as zeros.
  std::filesystem::resize_file(path, size);
}

constexpr std::uint64_t kMib = 1024 * 1024;

// googletest builds a new fixture object for each test, so no test sees files left by another.
class SettingsFile : public ::testing::Test {
 protected:
  TempFolder temp;
  // Only the path: the file does not exist until a test writes it. It is built from temp and so
  // must stay declared after it.
  std::string file = temp.at("settings.json");

  // Loads `content` and checks that loading left the bytes alone.
  LoadedSettings load(std::string_view content) {
    // Replaces what an earlier call wrote, so one test can load many texts in turn.
    temp.write_file("settings.json", content);
    LoadedSettings loaded = load_settings(file);
    // Read after loading, so a loader that stored the migrated or default settings on its own
    // would fail here, for old schemas and broken files alike.
    EXPECT_EQ(read_whole_file(file), content);
    return loaded;
  }
};

TEST_F(SettingsFile, MissingFileOrFolderGivesTheDefaultsSilently) {
  // The first path lacks only the file, the second its folders as well. Both count as a first
  // start and not as a failure, hence no warning.
  for (const std::string& path : {file, temp.at("no/such/settings.json")}) {
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, default_settings());
    EXPECT_EQ(loaded.warning, std::nullopt);
  }
  // Loading must not create the missing file or its folders either.
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(SettingsFile, UnusableContentGivesTheDefaultsAndADetail) {
  struct Case {
    std::string_view content, detail;
  };
  // The version rows mark the borders: 4294967295 still fits 32 bits and is reported as a newer
  // schema, while 4294967296 no longer fits and gets its own text. The row without a version is
  // treated as an old schema, where trusted networks are plain texts, so an object in the list is
  // refused.
  for (auto [content, detail] : {
           Case{"[]", texts::kRootNotObject},
           Case{R"({"version":4.0})", texts::kVersionNotInteger},
           Case{R"({"version":-1})", texts::kVersionNotInteger},
           Case{R"({"version":"4"})", texts::kVersionNotInteger},
           Case{R"({"version":5})", "Konfigurationsschema 5 ist neuer als das unterstützte Schema 4."},
           Case{R"({"version":4294967295})",
                "Konfigurationsschema 4294967295 ist neuer als das unterstützte Schema 4."},
           Case{R"({"version":4294967296})", texts::kVersionTooLarge},
           Case{R"({"version":2,"trustedNetworks":["a",5]})", texts::kTrustedNetworkNotText},
           Case{R"({"version":2,"trustedNetworks":{}})", texts::kTrustedNetworksNotList},
           Case{R"({"trustedNetworks":[{"id":"a","name":"b","category":"c"}]})", texts::kTrustedNetworkNotText},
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
  // Bytes that are not valid UTF-8 count as a failed read, while valid text that is not usable
  // JSON counts as unusable content. The two prefixes tell these apart.
  const std::string read_prefix("Die gespeicherten Einstellungen konnten nicht gelesen werden (");
  const std::string unusable_prefix("Die gespeicherten Einstellungen sind nicht verwendbar (");
  struct Case {
    std::string content;
    // A reference to one of the two prefixes above, which outlive the table.
    const std::string& prefix;
  };
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  // The object adds one level to the 128 arrays, which makes 129 and goes just past the limit that
  // deep_ok reaches exactly.
  const std::string too_deep = "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}";
  // The numbers 3e333 and 1e400 are well formed but exceed the range of a double, and must end in
  // a warning like any other syntax failure. The second row from the top of the special ones
  // starts with a byte order mark, which is not accepted before the JSON text.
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
    // Must stop the test here, since the next lines dereference the warning.
    ASSERT_TRUE(loaded.warning) << ::testing::PrintToString(content);
    EXPECT_TRUE(loaded.warning->starts_with(prefix)) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with(kWarningEnd)) << *loaded.warning;
  }
  // 128 levels are fine; the root just is no object.
  EXPECT_EQ(load(deep_ok).warning, unusable(texts::kRootNotObject));
  // The limit is named in the message. That makes the number a marker for the depth error, which
  // the next check relies on.
  EXPECT_NE(load(too_deep).warning->find("128"), std::string::npos);
  // A syntax error in front of the deep part is the one reported.
  const std::string early_error = "{\"a\" " + std::string(200, '[');
  // The first bracket stands where a colon belongs, so parsing has to fail there, before the
  // nesting gets deep enough to matter.
  EXPECT_EQ(load(early_error).warning->find("128"), std::string::npos);
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileCannotBeRead) {
  temp.make_folder("settings.json");
  // Calls load_settings directly, because the fixture's load() would try to write a file at this
  // path.
  const LoadedSettings loaded = load_settings(file);
  ASSERT_TRUE(loaded.warning);
  EXPECT_TRUE(loaded.warning->starts_with("Die gespeicherten Einstellungen konnten nicht gelesen werden ("));
}

TEST_F(SettingsFile, OldSchemasAreMigrated) {
  // An object without a version is taken as an old schema, not as a damaged file, and every absent
  // field gets its default.
  const LoadedSettings empty = load("{}");
  EXPECT_EQ(empty.warning, std::nullopt);
  EXPECT_EQ(empty.settings, default_settings());

  // The unknown key uiVersion is passed over without a warning, and the values around it are kept.
  const LoadedSettings v1 = load(R"({"version":1,"uiVersion":3,"port":9000,"maxInboxFiles":7})");
  ASSERT_EQ(v1.warning, std::nullopt);
  EXPECT_EQ(v1.settings.port, 9000);
  EXPECT_EQ(v1.settings.max_inbox_files, 7u);

  // In schema 3 the shares stood at the top level. Migration moves them into the one default
  // profile and ignores the profiles and activeProfileId keys, which is why "other" appears
  // nowhere in the result.
  const LoadedSettings v3 = load(R"({"version":3,"downloadShare":{"enabled":true,"path":"D:\\x"},
      "profiles":[{"id":"other"}],"activeProfileId":"other"})");
  ASSERT_EQ(v3.warning, std::nullopt);
  ASSERT_EQ(v3.settings.profiles.size(), 1u);
  EXPECT_EQ(v3.settings.profiles[0].id, kDefaultProfileId);
  EXPECT_EQ(v3.settings.profiles[0].name, "Standard");
  EXPECT_EQ(v3.settings.profiles[0].download_share, (ShareSettings{true, "D:\\x"}));
  EXPECT_EQ(v3.settings.active_profile_id, kDefaultProfileId);
}

TEST_F(SettingsFile, SchemaTwoNetworksBecomeRecordsAndAreStoredAsSchemaFour) {
  const LoadedSettings loaded = load(R"({"version":2,"trustedNetworks":["a","  ","a","b"]})");
  ASSERT_EQ(loaded.warning, std::nullopt);
  // Blank and repeated entries are dropped before numbering: of "a", "  ", "a", "b" two remain, so
  // "b" becomes network 2 and not 4.
  EXPECT_EQ(loaded.settings.trusted_networks,
            (std::vector<TrustedNetwork>{{"a", "Migriertes Netzwerk 1", "Unbekannt", std::nullopt},
                                         {"b", "Migriertes Netzwerk 2", "Unbekannt", std::nullopt}}));
  // Loading migrated in memory only. This store is what puts schema 4 on the disk, and loading it
  // again must change nothing further.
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
  EXPECT_EQ(read_whole_file(file), kDefaultPretty);
  // The new text goes through a temporary file, and none may remain beside the result.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
  // Readable and writable by the owner alone (0600). The mask leaves out special bits such as
  // set-user-ID.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, StoringSetsTheVersionAndRefusesNewerOrInvalidSettings) {
  AppSettings old = default_settings();
  old.version = 2;
  const auto stored = store_settings(file, old);
  ASSERT_TRUE(stored);
  // The returned record is the one that was written, with the version raised to 4. The caller's
  // own record keeps its 2, so callers have to go on with the returned one.
  EXPECT_EQ(stored->version, 4u);
  EXPECT_EQ(old.version, 2u);

  // Each of the three refusals below has to come before the file is touched, so one comparison at
  // the end covers them all.
  const std::string before = read_whole_file(file);
  AppSettings newer = default_settings();
  newer.version = 7;
  EXPECT_EQ(store_settings(file, newer).error(), "Konfigurationsschema 7 ist neuer als das unterstützte Schema 4.");
  AppSettings invalid = default_settings();
  invalid.port = 1;
  EXPECT_EQ(store_settings(file, invalid).error(), texts::kPortOutOfRange);
  AppSettings unwritable = default_settings();
  // A lone 0xFF is not valid UTF-8 and cannot be written as JSON text, so the store fails although
  // every number is in range.
  unwritable.profiles[0].download_share.path = "\xFF";
  EXPECT_FALSE(store_settings(file, unwritable));
  EXPECT_EQ(read_whole_file(file), before);
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
  // The path "/" has no file name to save under.
  EXPECT_EQ(store_settings("/", default_settings()).error(), texts::kInvalidConfigPath);
}

TEST_F(SettingsFile, StoringCreatesTheFolderChain) {
  const std::string deep = temp.at("a/b/c/settings.json");
  ASSERT_TRUE(store_settings(deep, default_settings()));
  EXPECT_EQ(read_whole_file(deep), kDefaultPretty);
}

TEST_F(SettingsFile, FailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  // A non-empty folder where the file should be makes the rename fail.
  temp.make_folder("settings.json");
  temp.write_file("settings.json/keep", "x");
  EXPECT_FALSE(store_settings(file, default_settings()));
  EXPECT_EQ(read_whole_file(temp.at("settings.json/keep")), "x");
  // The one name left is the folder itself, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, BackupTakesTheLowestFreeNumber) {
  // Without a settings file there is nothing to copy. That is a success holding an empty optional,
  // not an error, and callers must tell the two apart.
  EXPECT_EQ(backup_settings_file(file), std::nullopt);
  EXPECT_TRUE(names_in(temp.path()).empty());

  // Broken JSON with control bytes: the backup has to copy bytes as they are, without parsing
  // them.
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
  // With 1 and 3 taken the copy gets 2. The number is the lowest gap, not the highest one plus
  // one.
  EXPECT_EQ(*backup_settings_file(file), fs::path(temp.at("settings.recovery-2.json")));
}

TEST_F(SettingsFile, BackupRefusesAHundredAndFirstCopy) {
  temp.write_file("settings.json", "x");
  for (int n = 1; n <= 100; ++n) temp.write_file("settings.recovery-" + std::to_string(n) + ".json", "");
  EXPECT_EQ(backup_settings_file(file).error(), texts::kTooManyBackups);
  // The hundred copies and settings.json itself, so the refused backup added neither a copy nor a
  // temporary file.
  EXPECT_EQ(names_in(temp.path()).size(), 101u);
}

TEST_F(SettingsFile, AFileAboveOneMebibyteIsUnusableAndIsNotRead) {
  // Valid settings padded with white space: exactly 1 MiB still loads.
  auto padded = [](std::uint64_t size) {
    std::string text = R"({"port":9000})";
    // White space after the closing brace is valid JSON, so the padding changes the size and
    // nothing else.
    text.resize(size, ' ');
    return text;
  };
  const LoadedSettings fits = load(padded(kMib));
  EXPECT_EQ(fits.warning, std::nullopt);
  EXPECT_EQ(fits.settings.port, 9000);
  // One byte over the limit, 1048577, is refused, which fixes the border as inclusive.
  EXPECT_EQ(load(padded(kMib + 1)).warning, unusable(texts::kFileTooLarge));

  // A huge file costs neither its size in memory nor a read.
  make_sparse_file(file, 256 * kMib);
  // Reset only now, so that the 1 MiB texts loaded above do not hide growth under an older, higher
  // peak.
  reset_peak_resident_bytes();
  const auto before = peak_resident_bytes();
  const LoadedSettings huge = load_settings(file);
  // The peak cannot fall without another reset, so the unsigned subtraction does not wrap. Reading
  // the file whole would add 256 MiB, far beyond the 4 allowed.
  EXPECT_LT(peak_resident_bytes() - before, 4 * kMib);
  EXPECT_EQ(huge.warning, unusable(texts::kFileTooLarge));
  EXPECT_EQ(huge.settings, default_settings());
  EXPECT_EQ(fs::file_size(file), 256 * kMib);
}

TEST_F(SettingsFile, BackupCopiesAHugeFileInBoundedPieces) {
  make_sparse_file(file, 48 * kMib);
  {
    std::ofstream append(file, std::ios::binary | std::ios::app);
    // Seven bytes behind the hole, so they start at exactly 48 MiB, and a copy that stops after
    // the last full piece would lose them.
    append << "zuletzt";
  }
  reset_peak_resident_bytes();
  const auto before = peak_resident_bytes();
  const auto copy = backup_settings_file(file);
  // Taken before the checks below, so that their own reading does not count.
  const auto grown = peak_resident_bytes() - before;
  ASSERT_TRUE(copy) << copy.error();
  // The first check covers the error, this one the empty optional that stands for a missing
  // settings file. Only after both may the path be used.
  ASSERT_TRUE(*copy);
  EXPECT_LT(grown, 8 * kMib);
  EXPECT_EQ(fs::file_size(**copy), 48 * kMib + 7);
  std::ifstream copied(**copy, std::ios::binary);
  copied.seekg(static_cast<std::streamoff>(48 * kMib));
  std::string end;
  copied >> end;
  EXPECT_EQ(end, "zuletzt");
}

// Each name in the folder with the inotify events it saw, in order.
std::map<std::string, std::vector<std::uint32_t>> folder_events(int watch) {
  std::map<std::string, std::vector<std::uint32_t>> events;
  // The buffer is read as inotify_event records below and needs their alignment.
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    // Ends on the error that a non-blocking descriptor gives once its queue is empty. A blocking
    // one would wait here forever, so call this after the watched work is done.
    if (got <= 0) return events;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An event without a name concerns the watched folder itself. The mask drops additional
      // flags, so that values can be compared directly.
      if (event->len > 0) events[event->name].push_back(event->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO));
      // A record is followed by len bytes of padded name, so the step is the fixed part plus len.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(SettingsFile, ARecoveryNameOnlyEverNamesAWholeCopy) {
  temp.write_file("settings.json", std::string(200'000, 'x'));
  temp.write_file("settings.recovery-1.json", "one");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after both files were written, so the queue holds only what the backup does.
  ASSERT_GE(::inotify_add_watch(watch, temp.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);

  const auto copy = backup_settings_file(file);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, fs::path(temp.at("settings.recovery-2.json")));
  auto events = folder_events(watch);
  ::close(watch);
  // The copy was made under a temporary name and moved to its recovery
  // name whole: a kill on the way would leave no empty or partial copy
  // that holds one of the hundred names.
  EXPECT_EQ(events["settings.recovery-2.json"], std::vector<std::uint32_t>{IN_MOVED_TO});
  events.erase("settings.recovery-2.json");
  // One name is left, so settings.json and the older copy were neither modified nor replaced.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events.begin()->first.starts_with(".tmp")) << events.begin()->first;
  EXPECT_EQ(events.begin()->second.front(), static_cast<std::uint32_t>(IN_CREATE));
  EXPECT_EQ(read_whole_file(temp.at("settings.recovery-2.json")), std::string(200'000, 'x'));
  EXPECT_EQ(names_in(temp.path()),
            (std::vector<std::string>{"settings.json", "settings.recovery-1.json", "settings.recovery-2.json"}));
}

TEST_F(SettingsFile, LeftoverTemporaryFilesOfOurOwnPatternAreRemoved) {
  temp.write_file("settings.json", "{}");
  struct Case {
    std::string name;
    bool removed;
  };
  // The removable names are ".tmp" or "settings.json.save-" followed by exactly six letters or
  // digits. The false rows each break one part: length, character set, case, prefix or base name.
  const std::vector<Case> files = {
      {".tmpAb12Cd", true},
      {".tmp000000", true},
      {".tmpzzzzzz", true},
      {".tmpAb12C", false},
      {".tmpAb12Cde", false},
      {".tmpAb-2Cd", false},
      {".tmpAb.2Cd", false},
      {"tmpAb12Cdx", false},
      {".TMPAb12Cd", false},
      {"x.tmpAb12Cd", false},
      {"settings.json", false},
      {"settings.json.save-Ab12Cd", true},
      {"settings.json.save-Ab12C", false},
      {"settings.json.save-Ab12Cde", false},
      {"other.json.save-Ab12Cd", false},
  };
  // Skips settings.json, which already holds its text from above.
  for (const auto& [name, removed] : files) {
    if (name != "settings.json") temp.write_file(name, "half a save");
  }
  // "Folder" and "Linked" are six letters each, so both names fit the pattern. They must stay
  // because they are a folder and a link, not regular files.
  temp.make_folder(".tmpFolder");
  temp.write_file("elsewhere", "kept");
  temp.make_link(".tmpLinked", temp.at("elsewhere"));

  // Three ".tmp" names and one ".save-" name.
  EXPECT_EQ(remove_temporary_leftovers(file), 4u);
  std::vector<std::string> kept{".tmpFolder", ".tmpLinked", "elsewhere"};
  for (const auto& [name, removed] : files) {
    if (!removed) kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(temp.path()), kept);
  EXPECT_EQ(read_whole_file(temp.at("elsewhere")), "kept");
  // A missing folder counts as nothing removed, not as a failure.
  EXPECT_EQ(remove_temporary_leftovers(temp.at("no/such/settings.json")), 0u);
}

TEST_F(SettingsFile, ALinkedSettingsFileIsSavedAtItsTargetAndStaysALink) {
  const std::string dotfiles = temp.make_folder("dotfiles");
  const std::string target = temp.write_file("dotfiles/mirn.json", "{}");
  temp.make_folder("config");
  // A relative link is resolved from its own folder, config, and not from the working directory.
  const std::string link = temp.make_link("config/settings.json", "../dotfiles/mirn.json");

  AppSettings settings = default_settings();
  settings.port = 9123;
  ASSERT_TRUE(store_settings(link, settings));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../dotfiles/mirn.json");
  EXPECT_EQ(load_settings(target).settings, settings);
  // A second save shows that the first one left the link usable.
  settings.port = 9124;
  ASSERT_TRUE(store_settings(link, settings));
  EXPECT_EQ(load_settings(link).settings.port, 9124);
  EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"mirn.json"});
  EXPECT_EQ(names_in(temp.at("config")), std::vector<std::string>{"settings.json"});

  // A link that leads nowhere usable is replaced as before.
  const std::string dangling = temp.make_link("dangling.json", temp.at("missing.json"));
  ASSERT_TRUE(store_settings(dangling, settings));
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(temp.at("missing.json")));
}

// A save through a link makes its temporary file beside the link's target;
// what a kill leaves there must go at the next start, and only that.
TEST_F(SettingsFile, SavesKilledThroughALinkLeaveNoTemporaryFileAfterTheNextStart) {
  // Enough rounds to spread the kills over a save. The upper number ends the loop if no kill ever
  // strikes inside one.
  constexpr int min_kills = 30;
  constexpr int max_kills = 1000;
  const std::string dotfiles = temp.make_folder("dotfiles");
  temp.write_file("dotfiles/mirn.json", "{}");
  // This name fits the pattern that is cleared beside settings.json. In the folder of the link's
  // target it has to survive.
  temp.write_file("dotfiles/.tmpAb12Cd", "another program's");
  temp.make_folder("config");
  const std::string link = temp.make_link("config/settings.json", "../dotfiles/mirn.json");

  int kills = 0;
  int kills_that_left_a_file = 0;
  for (; kills < max_kills && (kills < min_kills || kills_that_left_a_file == 0); ++kills) {
    // Leftovers pile up over the rounds, so each round compares with its own starting count.
    const std::size_t before = names_in(dotfiles).size();
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AppSettings settings = default_settings();
      // Changes the port each time so that every save has new content, and returns from 65535 to
      // 1024 before the 16-bit number would wrap to 0.
      for (std::uint16_t port = 1024;; port = port == 65535 ? 1024 : port + 1) {
        settings.port = port;
        (void)store_settings(link, settings);
        // Sent once the first save has finished, so the parent's delay starts with saves under
        // way.
        if (port == 1024) (void)::write(started[1], "s", 1);
      }
    }
    ::close(started[1]);
    // With the parent's write end closed, the read below returns 0 if the child dies early,
    // instead of blocking. The delay steps through 0, 337, 674 and so on up to 1999 microseconds;
    // the seventh round gives 2022 % 2000 = 22.
    char signal = 0;
    // Saves run by now; the kill strikes at a different point of one each time.
    EXPECT_EQ(::read(started[0], &signal, 1), 1);
    ::close(started[0]);
    ::usleep(static_cast<useconds_t>((kills * 337) % 2000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Only after the child is reaped can the folder no longer change, so the count has to follow
    // this.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    kills_that_left_a_file += names_in(dotfiles).size() > before;
  }
  // Without a single leftover the checks below would pass without testing anything.
  ASSERT_GT(kills_that_left_a_file, 0) << "no kill struck inside a save in " << kills << " kills";

  EXPECT_EQ(remove_temporary_leftovers(link), static_cast<std::uint64_t>(kills_that_left_a_file));
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{".tmpAb12Cd", "mirn.json"}));
  EXPECT_EQ(names_in(temp.at("config")), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_symlink(link));
  // However a kill struck, the target holds a complete old or new text, never a part of one.
  EXPECT_FALSE(load_settings(link).warning);
}

TEST_F(SettingsFile, AFolderThatCannotBeFlushedAfterTheRenameKeepsTheNewSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  constexpr uid_t nobody = 65534;
  // A folder its user may write to and pass through but not read: the
  // temporary file is made and renamed over the settings file, but the
  // folder cannot be opened to flush it.
  const std::string config = temp.make_folder("config");
  temp.write_file("config/settings.json", "{}");
  ASSERT_EQ(::chown(config.c_str(), nobody, nobody), 0);
  // Write and search permission without read: names can be created and renamed, but opening the
  // folder itself fails for its owner.
  ASSERT_EQ(::chmod(config.c_str(), 0300), 0);
  // The other user has to pass through the parent folder to reach config.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
  AppSettings settings = default_settings();
  settings.port = 9123;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
    // The child records into its own copy of memory, so its findings reach the parent only as an
    // exit code. It leaves with _exit so that the fixture's cleanup does not run twice.
    auto& log = mirn::testing::recording_log();
    const auto stored = store_settings(config + "/settings.json", settings);
    if (!stored) ::_exit(11);
    if (stored->port != 9123) ::_exit(12);
    const auto lines = log.take();
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const auto& line) {
      return line.level == spdlog::level::warn && line.target == "mirn::settings" &&
             line.text.find("not flushed") != std::string::npos;
    });
    ::_exit(warned ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: store failed, 12: wrong copy, 13: no warning";
  ::chmod(config.c_str(), 0700);
  // The new port shows that the rename took effect although the flush after it failed.
  EXPECT_EQ(load_settings(config + "/settings.json").settings.port, 9123);
  EXPECT_EQ(names_in(config), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace mirn::settings
