#include "app/setup/setup_app.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>

#include "app/logging/log_pipeline.h"
#include "app_fixture.h"

namespace mirn::app::testing {
namespace {

// Sets the variables for one test and restores them afterwards.
class Environment {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class SetupAppTest : public AppFixture {
 protected:
  AppContext context() { return AppContext{shell_, runtime_.executor(), runtime_.blocking_pool(), clock_, {}, {}}; }
  Environment environment_;
};

TEST_F(SetupAppTest, FoldersComeFromXdgVariablesOrHome) {
  environment_.set("HOME", folder_.path());
  environment_.set("XDG_STATE_HOME", std::nullopt);
  environment_.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(resolve_log_folder(), std::filesystem::path(folder_.path()) / ".local/state/de.mirn.desktop/logs");
  EXPECT_EQ(resolve_configuration_folder(), std::filesystem::path(folder_.path()) / ".config/de.mirn.desktop");
  environment_.set("XDG_STATE_HOME", "/srv/state");
  environment_.set("XDG_CONFIG_HOME", "/srv/config");
  EXPECT_EQ(resolve_log_folder(), std::filesystem::path("/srv/state/de.mirn.desktop/logs"));
  EXPECT_EQ(resolve_configuration_folder(), std::filesystem::path("/srv/config/de.mirn.desktop"));
}

TEST_F(SetupAppTest, WithoutSettingsFileRunsOnDefaultsAndWritesNone) {
  environment_.set("HOME", folder_.path());
  environment_.set("XDG_STATE_HOME", std::nullopt);
  environment_.set("XDG_CONFIG_HOME", std::nullopt);
  auto state = setup_app(context());
  ASSERT_TRUE(state);
  auto configuration = std::filesystem::path(folder_.path()) / ".config/de.mirn.desktop";
  EXPECT_EQ((*state)->settings_path, configuration / "settings.json");
  EXPECT_FALSE(std::filesystem::exists(configuration));
  auto main = (*state)->main.try_lock();
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)->settings, settings::default_settings());
  EXPECT_FALSE((*main)->configuration_warning);
  // The log folder and today's file are there.
  auto logs = std::filesystem::path(folder_.path()) / ".local/state/de.mirn.desktop/logs";
  EXPECT_TRUE(std::filesystem::exists(logs / ("mirn.log." + utc_day(clock_->wall_now()))));
}

TEST_F(SetupAppTest, StartRemovesWhatKilledSavesLeftAndNothingElse) {
  environment_.set("XDG_CONFIG_HOME", folder_.path());
  environment_.set("XDG_STATE_HOME", folder_.path() + "/state");
  const auto configuration = std::filesystem::path(folder_.path()) / "de.mirn.desktop";
  std::filesystem::create_directories(configuration / ".tmpKept01");
  for (const char* name : {".tmpQ7x2Lm", ".tmp9bZ0aa", ".tmpshort", "notes.tmpQ7x2Lm"}) {
    std::ofstream(configuration / name) << "{\"version\":";
  }
  std::ofstream(configuration / "settings.json") << R"({"version":4,"port":9001})";

  auto state = setup_app(context());
  ASSERT_TRUE(state);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(configuration)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tmpKept01", ".tmpshort", "notes.tmpQ7x2Lm", "settings.json"}));
  auto main = (*state)->main.try_lock();
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)->settings.port, 9001);
}

TEST_F(SetupAppTest, UnusableSettingsGiveDefaultsWithWarningAndStayOnDisk) {
  environment_.set("XDG_CONFIG_HOME", folder_.path());
  environment_.set("XDG_STATE_HOME", folder_.path() + "/state");
  auto file = std::filesystem::path(folder_.path()) / "de.mirn.desktop/settings.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "not json";
  auto state = setup_app(context());
  ASSERT_TRUE(state);
  auto main = (*state)->main.try_lock();
  EXPECT_THAT((*main)->configuration_warning.value_or(""),
              ::testing::StartsWith("Die gespeicherten Einstellungen sind nicht verwendbar ("));
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "not json");
}

TEST_F(SetupAppTest, NoConfigurationFolderFailsTheSetupAndNoLogIsNeeded) {
  environment_.set("HOME", std::nullopt);
  environment_.set("XDG_STATE_HOME", std::nullopt);
  environment_.set("XDG_CONFIG_HOME", std::nullopt);
  auto state = setup_app(context());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), SetupError::configuration_folder_unresolved);
}

TEST_F(SetupAppTest, UnwritableLogFolderStillStarts) {
  environment_.set("XDG_CONFIG_HOME", folder_.path());
  std::ofstream(folder_.path() + "/blocker") << "a file where a folder should go";
  environment_.set("XDG_STATE_HOME", folder_.path() + "/blocker");
  EXPECT_TRUE(setup_app(context()));
}

}  // namespace
}  // namespace mirn::app::testing
