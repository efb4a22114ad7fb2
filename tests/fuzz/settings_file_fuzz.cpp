// The settings file and its migration, read from a real file as at start-up:
// loading never fails; a refused file gives the defaults with a warning; an
// accepted one (any schema 0 to 4) gives valid settings that read back
// unchanged from the text the program would store.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/settings/app_settings.h"
#include "domain/settings/parse_settings_text.h"
#include "domain/settings/settings_file.h"
#include "domain/settings/settings_json.h"
#include "domain/settings/validation.h"
#include "fuzz/fuzz_check.h"

using mirn::fuzz::check;
namespace fs = std::filesystem;
namespace settings = mirn::settings;

namespace {

struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "mirn-fuzz-settings-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "the scratch folder can be made");
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& settings_path() {
  static const ScratchFolder folder;
  static const fs::path file = folder.path / "settings.json";
  return file;
}

}  // namespace

MIRN_FUZZ_TARGET {
  const fs::path& path = settings_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr, "the settings file can be written");
  check(std::fwrite(data, 1, size, file) == size, "the whole input is written");
  std::fclose(file);

  const settings::LoadedSettings loaded = settings::load_settings(path);
  if (loaded.warning) {
    check(loaded.settings == settings::default_settings(), "a refused file gives the defaults");
    return 0;
  }
  check(settings::validate_settings(loaded.settings).has_value(), "loaded settings are valid");
  check(loaded.settings.version == settings::kCurrentSchemaVersion, "loaded settings are of the current schema");
  const auto stored = settings::pretty_app_settings(loaded.settings);
  check(stored.has_value(), "valid settings can be written");
  const auto reparsed = settings::parse_settings_text(*stored);
  check(reparsed.has_value(), "the written text parses");
  const auto reread = settings::read_app_settings(*reparsed);
  check(reread.has_value() && *reread == loaded.settings, "the written text reads back unchanged");
  return 0;
}
