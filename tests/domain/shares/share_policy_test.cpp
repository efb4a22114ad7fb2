#include "domain/shares/share_policy.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "domain/shares/share_texts.h"
#include "platform/fs/scoped_environment.h"
#include "platform/fs/temp_folder.h"

namespace mirn::shares {
namespace {

using testing::TempFolder;

std::unexpected<std::string> refused(std::string_view message) { return std::unexpected(std::string(message)); }

std::size_t probe_files_in(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    count += entry.path().filename().string().starts_with(".mirn-write-test-");
  }
  return count;
}

// Every folder variable that the rules read, cleared so that the machine's
// own environment does not decide a test.
class SharePolicy : public ::testing::Test {
 protected:
  SharePolicy() {
    for (const char* name : {"WINDIR", "ProgramFiles", "ProgramFiles(x86)", "PSModulePath", "APPDATA", "PROGRAMDATA",
                             "USERPROFILE", "XDG_CONFIG_HOME"}) {
      environment_.unset(name);
    }
    environment_.set("PATH", "/usr/bin:/bin");
    environment_.set("HOME", folder_.make_folder("home"));
  }

  testing::ScopedEnvironment environment_;
  TempFolder folder_;
};

TEST(ShareFolderError, EachRefusalShowsItsSentence) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    ShareFolderError error;
    std::string text;
  };
  const Case cases[] = {
      {{ShareFolderRefusal::folder_missing, "/data/fotos", {}}, "Der Ordner existiert nicht: /data/fotos"},
      {{ShareFolderRefusal::folder_unreachable, {}, denied},
       "Ordner nicht erreichbar: " + denied.message() + " (errno " + std::to_string(EACCES) + ")"},
      {{ShareFolderRefusal::share_is_link, {}, {}}, "Symbolische Links dürfen nicht als Freigabe verwendet werden."},
      {{ShareFolderRefusal::system_folder, {}, {}},
       "System- und Programmverzeichnisse dürfen nicht freigegeben werden."},
      {{ShareFolderRefusal::unsafe_inbox_volume, {}, {}},
       "Netzwerk-, CD/DVD- und nicht sicher bestimmbare Dateisysteme dürfen nicht als Upload-Eingang verwendet "
       "werden."},
      {{ShareFolderRefusal::protected_inbox_folder, {}, {}},
       "Programm-, Arbeits-, PATH-, PowerShell-Modul- und Autostart-Verzeichnisse dürfen nicht als Upload-Eingang "
       "verwendet werden."},
      {{ShareFolderRefusal::inbox_not_writable, {}, {}}, "Der Uploadordner ist nicht beschreibbar."},
      {{ShareFolderRefusal::shares_overlap, {}, {}},
       "Downloadfreigabe und Upload-Eingang müssen vollständig getrennte Ordner sein."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share_folder_error_text(c.error), c.text);
    EXPECT_TRUE(c.error == c.text) << c.text;
  }
  EXPECT_FALSE((ShareFolderError{ShareFolderRefusal::whole_drive, {}, {}} == cases[2].text));
}

TEST_F(SharePolicy, RefusesWhatIsNoPlainFolder) {
  folder_.write_file("file.txt", "x");
  folder_.make_folder("real");
  folder_.make_link("link", folder_.at("real"));
  for (auto role : {ShareRole::download, ShareRole::inbox}) {
    EXPECT_EQ(check_share_folder(folder_.at("file.txt"), role),
              refused(std::string(texts::kFolderMissing) + folder_.at("file.txt")));
    EXPECT_EQ(check_share_folder(folder_.at("missing"), role),
              refused(std::string(texts::kFolderMissing) + folder_.at("missing")));
    EXPECT_EQ(check_share_folder("", role), refused(texts::kFolderMissing));
    EXPECT_EQ(check_share_folder(folder_.at("link"), role), refused(texts::kShareIsLink));
    EXPECT_EQ(check_share_folder("/", role), refused(texts::kWholeDrive));
    EXPECT_EQ(check_share_folder("/proc", role), refused(texts::kWholeDrive));
    EXPECT_EQ(check_share_folder("/usr/share", role), refused(texts::kSystemFolder));
  }
}

TEST_F(SharePolicy, AcceptsAFolderBelowALinkByItsRealPath) {
  folder_.make_folder("real/inbox");
  folder_.make_link("link", folder_.at("real"));
  EXPECT_EQ(check_share_folder(folder_.at("link/inbox"), ShareRole::inbox), folder_.at("real/inbox"));
  EXPECT_EQ(check_share_folder(folder_.at("link/inbox/"), ShareRole::download), folder_.at("real/inbox"));
  EXPECT_EQ(probe_files_in(folder_.path()), 0u);
}

TEST_F(SharePolicy, ProgramFolderVariablesProtectBothShares) {
  folder_.make_folder("programs/app");
  folder_.make_folder("windows");
  environment_.set("ProgramFiles(x86)", folder_.at("programs"));
  environment_.set("WINDIR", folder_.at("windows"));
  for (auto role : {ShareRole::download, ShareRole::inbox}) {
    EXPECT_EQ(check_share_folder(folder_.at("programs/app"), role), refused(texts::kSystemFolder));
    EXPECT_EQ(check_share_folder(folder_.at("windows"), role), refused(texts::kSystemFolder));
  }
}

TEST_F(SharePolicy, InboxStaysOutOfPathModuleAutostartAndOfficeFolders) {
  std::string bin = folder_.make_folder("tools/bin");
  std::string modules = folder_.make_folder("modules");
  std::string app_data = folder_.make_folder("appdata");
  std::string program_data = folder_.make_folder("programdata");
  environment_.set("PATH", "/usr/bin:" + bin);
  environment_.set("PSModulePath", "/nonexistent:" + modules);
  environment_.set("APPDATA", app_data);
  environment_.set("PROGRAMDATA", program_data);
  environment_.set("XDG_CONFIG_HOME", folder_.make_folder("config"));

  const std::string_view refused_inboxes[] = {
      "tools/bin",
      "modules/Pester",
      "appdata/Microsoft/Windows/Start Menu/Programs/Startup",
      "programdata/Microsoft/Windows/Start Menu/Programs/Startup/x",
      "appdata/Microsoft/Word/STARTUP",
      "appdata/Microsoft/Excel/XLSTART/sub",
      "config/autostart",
  };
  for (auto relative : refused_inboxes) {
    std::string inbox = folder_.make_folder(relative);
    EXPECT_EQ(check_share_folder(inbox, ShareRole::inbox), refused(texts::kProtectedInboxFolder)) << relative;
    EXPECT_TRUE(check_share_folder(inbox, ShareRole::download)) << relative;
  }
  std::string default_autostart = folder_.make_folder("home/.config/autostart/sub");
  EXPECT_TRUE(check_share_folder(default_autostart, ShareRole::inbox));
  environment_.unset("XDG_CONFIG_HOME");  // the default below HOME counts then
  EXPECT_EQ(check_share_folder(default_autostart, ShareRole::inbox), refused(texts::kProtectedInboxFolder));

  std::string below_path_entry = folder_.make_folder("tools/bin/drop");
  EXPECT_EQ(check_share_folder(below_path_entry, ShareRole::inbox), below_path_entry);
  EXPECT_EQ(probe_files_in(folder_.path()), 0u);
}

TEST_F(SharePolicy, InboxVolumeMustBeALocalOrRamDisk) {
  EXPECT_FALSE(is_unsafe_upload_volume(folder_.path()));
  EXPECT_TRUE(is_unsafe_upload_volume("/proc/self"));
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_FALSE(is_unsafe_upload_volume("/dev/shm"));
  }
}

TEST_F(SharePolicy, SharesMustBeSeparateFolders) {
  std::string parent = folder_.make_folder("data");
  std::string inbox = folder_.make_folder("data/inbox");
  std::string sibling = folder_.make_folder("other");

  EXPECT_EQ(check_share_folders(parent, inbox), refused(texts::kSharesOverlap));
  EXPECT_EQ(check_share_folders(inbox, parent), refused(texts::kSharesOverlap));
  EXPECT_EQ(check_share_folders(inbox, inbox), refused(texts::kSharesOverlap));
  EXPECT_EQ(probe_files_in(folder_.path()), 0u);

  auto both = check_share_folders(sibling, inbox);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->download, sibling);
  EXPECT_EQ(both->inbox, inbox);
  auto inbox_only = check_share_folders(std::nullopt, inbox);
  ASSERT_TRUE(inbox_only);
  EXPECT_EQ(inbox_only->download, std::nullopt);

  // The first failing share ends the check.
  EXPECT_EQ(check_share_folders(folder_.at("missing"), "/"),
            refused(std::string(texts::kFolderMissing) + folder_.at("missing")));
}

settings::AppSettings with_shares(settings::ShareSettings download, settings::ShareSettings upload) {
  settings::AppSettings settings = settings::default_settings();
  settings.profiles.front().download_share = std::move(download);
  settings.profiles.front().upload_share = std::move(upload);
  return settings;
}

TEST_F(SharePolicy, ProfileCheckReportsEachShareOnItsOwn) {
  std::string inbox = folder_.make_folder("inbox");
  struct Case {
    settings::ShareSettings download;
    settings::ShareSettings upload;
    ShareValidationResult expected;
  };
  const Case cases[] = {
      {{false, ""}, {false, ""}, {}},
      {{true, "  "},
       {true, "\t"},
       {std::string(texts::kDownloadFolderMissing), std::string(texts::kInboxFolderMissing), std::nullopt}},
      {{true, folder_.at("gone")},
       {true, "/"},
       {std::string(texts::kFolderMissing) + folder_.at("gone"), std::string(texts::kWholeDrive), std::nullopt}},
      {{true, folder_.path()}, {true, inbox}, {std::nullopt, std::nullopt, std::string(texts::kSharesOverlap)}},
      {{true, folder_.path()}, {false, inbox}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_profile_shares(with_shares(c.download, c.upload)), c.expected) << c.download.path;
  }

  auto broken = with_shares({true, inbox}, {true, inbox});
  broken.active_profile_id = "00000000-0000-4000-8000-00000000abcd";
  EXPECT_EQ(check_profile_shares(broken),
            (ShareValidationResult{std::nullopt, std::nullopt, std::string(texts::kActiveProfileInvalid)}));
}

TEST_F(SharePolicy, BroadShareIsTheProfileFolderItself) {
  std::string profile = folder_.make_folder("profile");
  folder_.make_folder("profile/Documents");
  folder_.make_link("profile-link", profile);
  environment_.set("USERPROFILE", profile);

  settings::EffectiveSettings effective;
  effective.download_share = {true, folder_.at("profile-link")};
  EXPECT_EQ(find_broad_share(effective), profile);
  effective.download_share.enabled = false;
  EXPECT_EQ(find_broad_share(effective), std::nullopt);
  effective.upload_share = {true, profile + "/Documents"};
  EXPECT_EQ(find_broad_share(effective), std::nullopt);
  effective.upload_share = {true, profile};
  EXPECT_EQ(find_broad_share(effective), profile);

  environment_.unset("USERPROFILE");  // HOME stands in then
  EXPECT_EQ(find_broad_share(effective), std::nullopt);
  environment_.set("HOME", profile);
  EXPECT_EQ(find_broad_share(effective), profile);
}

TEST_F(SharePolicy, AFolderHoldingTheProfileFolderIsBroadToo) {
  const std::string home = folder_.make_folder("home");
  const std::string profile = folder_.make_folder("home/anna");
  folder_.make_folder("home/anna/Bilder");
  folder_.make_folder("elsewhere");
  environment_.unset("USERPROFILE");
  environment_.set("HOME", profile);

  struct Case {
    std::string share;
    std::optional<std::string> broad;
  };
  const std::vector<Case> cases = {
      {home, home},
      {folder_.path(), folder_.path()},
      {profile, profile},
      {home + "/./anna/..", home},
      {profile + "/Bilder", std::nullopt},
      {folder_.at("elsewhere"), std::nullopt},
      // The whole volume is the share policy's to refuse, not a question.
      {"/", std::nullopt},
  };
  for (const auto& [share, broad] : cases) {
    settings::EffectiveSettings effective;
    effective.upload_share = {true, share};
    EXPECT_EQ(find_broad_share(effective), broad) << share;
  }
  EXPECT_EQ(check_share_folder("/", ShareRole::download).error().refusal, ShareFolderRefusal::whole_drive);
}

}  // namespace
}  // namespace mirn::shares
