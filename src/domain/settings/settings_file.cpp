#include "domain/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "domain/settings/messages.h"
#include "domain/settings/migration.h"
#include "domain/settings/settings_json.h"
#include "domain/settings/settings_text.h"
#include "domain/settings/validation.h"
#include "platform/fs_error.h"
#include "platform/fs_open_file.h"
#include "platform/fs_rename.h"
#include "platform/fs_unique_fd.h"
#include "platform/random.h"

namespace mirn::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t first_unsupported_version = 5;
constexpr std::uint64_t version_limit = 4'294'967'296;  // 2^32
constexpr int max_recovery_copies = 100;
constexpr int temporary_name_attempts = 64;

std::string schema_newer(std::uint64_t version) {
  return std::string(messages::schema_newer_prefix) + std::to_string(version) +
         std::string(messages::schema_newer_suffix);
}

LoadedSettings defaults_with(std::string_view prefix, std::string_view detail) {
  return {default_settings(), std::string(prefix) + std::string(detail) + std::string(messages::warning_suffix)};
}

// Opens for reading, following links, without blocking on a pipe or device.
[[nodiscard]] std::expected<platform::UniqueFd, std::error_code> open_for_reading(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::last_system_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::last_system_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(platform::not_a_regular_file());
  return fd;
}

[[nodiscard]] std::expected<std::string, std::error_code> read_all(int fd) {
  std::string out;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return out;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::last_system_error());
    }
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

[[nodiscard]] std::expected<std::uint32_t, std::string> schema_version(const json& root) {
  const auto found = root.find("version");
  if (found == root.end()) return 0;
  if (!found->is_number_unsigned()) return std::unexpected(std::string(messages::version_not_integer));
  const auto version = found->get<std::uint64_t>();
  if (version >= version_limit) return std::unexpected(std::string(messages::version_too_large));
  if (version >= first_unsupported_version) return std::unexpected(schema_newer(version));
  return static_cast<std::uint32_t>(version);
}

// Steps 2 to 7 of loading: the text to validated settings, or the detail.
[[nodiscard]] std::expected<AppSettings, std::string> settings_from_text(std::string_view text) {
  auto parsed = parse_settings_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string(messages::root_not_object));
  const auto version = schema_version(root);
  if (!version) return std::unexpected(version.error());
  if (auto migrated = migrate_settings_object(root, *version); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  auto settings = read_app_settings(root);
  if (!settings) return std::unexpected(std::string(messages::fields_invalid_prefix) + settings.error());
  if (auto valid = validate_settings(*settings); !valid) {
    return std::unexpected(std::string(messages::semantics_invalid_prefix) + valid.error());
  }
  return settings;
}

// The folder a settings path lies in; none for a path without a file name.
std::optional<fs::path> parent_folder(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string random_temporary_name() {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(alphabet[platform::random_u32() % alphabet.size()]);
  return name;
}

[[nodiscard]] std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_temporary(
    const fs::path& folder) {
  for (int attempt = 0;; ++attempt) {
    auto file = platform::OpenFile::create_new((folder / random_temporary_name()).string());
    if (file || file.error() != std::errc::file_exists || attempt + 1 == temporary_name_attempts) return file;
  }
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Steps 7 to 9 of a store: the temporary file is removed on any failure.
[[nodiscard]] std::expected<void, std::error_code> write_and_replace(platform::OpenFile& temporary,
                                                                     std::string_view text, const fs::path& target) {
  auto result = temporary.write_all_at(0, bytes_of(text));
  if (result) result = temporary.sync();
  if (result) {
    std::error_code error;
    fs::rename(temporary.path(), target, error);
    if (!error) return {};
    result = std::unexpected(error);
  }
  (void)temporary.unlink();
  return result;
}

// The whole source into the new recovery copy, flushed with its folder.
[[nodiscard]] std::expected<void, std::error_code> copy_into(int source, const platform::OpenFile& copy,
                                                             const fs::path& folder) {
  const auto bytes = read_all(source);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = copy.write_all_at(0, bytes_of(*bytes)); !written) return written;
  if (auto synced = copy.sync(); !synced) return synced;
  return platform::sync_folder(folder.string());
}

std::string describe(std::error_code error) { return platform::describe_error(error); }

}  // namespace

LoadedSettings load_settings(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd && fd.error() == std::errc::no_such_file_or_directory) return {default_settings(), std::nullopt};
  if (!fd) return defaults_with(messages::read_failed_prefix, describe(fd.error()));
  const auto text = read_all(fd->get());
  if (!text) return defaults_with(messages::read_failed_prefix, describe(text.error()));
  if (!text::is_valid_utf8(*text)) {
    return defaults_with(messages::read_failed_prefix, "stream did not contain valid UTF-8");
  }
  auto settings = settings_from_text(*text);
  if (!settings) return defaults_with(messages::unusable_prefix, settings.error());
  return {std::move(*settings), std::nullopt};
}

std::expected<AppSettings, std::string> store_settings(const std::filesystem::path& path, const AppSettings& settings) {
  AppSettings copy = clone_app_settings(settings);
  if (copy.version > current_schema_version) return std::unexpected(schema_newer(copy.version));
  copy.version = current_schema_version;
  if (auto valid = validate_settings(copy); !valid) return std::unexpected(std::move(valid.error()));

  const auto folder = parent_folder(path);
  if (!folder) return std::unexpected(std::string(messages::invalid_config_path));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(describe(error));

  const auto text = pretty_app_settings(copy);
  if (!text) return std::unexpected(text.error());
  auto temporary = create_temporary(*folder);
  if (!temporary) return std::unexpected(describe(temporary.error()));
  if (auto replaced = write_and_replace(**temporary, *text, path); !replaced) {
    return std::unexpected(describe(replaced.error()));
  }
  // Without this the rename may not survive a crash.
  if (auto synced = platform::sync_folder(folder->string()); !synced) return std::unexpected(describe(synced.error()));
  return copy;
}

std::expected<std::optional<std::filesystem::path>, std::string> backup_settings_file(
    const std::filesystem::path& path) {
  auto source = open_for_reading(path);
  if (!source && source.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!source) return std::unexpected(std::string(messages::backup_source_failed_prefix) + describe(source.error()));
  const auto folder = parent_folder(path);
  if (!folder) return std::unexpected(std::string(messages::invalid_config_path));

  for (int n = 1; n <= max_recovery_copies; ++n) {
    const fs::path copy_path = *folder / ("settings.recovery-" + std::to_string(n) + ".json");
    auto copy = platform::OpenFile::create_new(copy_path.string());
    if (!copy && copy.error() == std::errc::file_exists) continue;
    if (!copy) return std::unexpected(std::string(messages::backup_create_failed_prefix) + describe(copy.error()));
    const auto written = copy_into(source->get(), **copy, *folder);
    if (!written) {
      (void)(*copy)->unlink();
      return std::unexpected(std::string(messages::backup_write_failed_prefix) + describe(written.error()));
    }
    return copy_path;
  }
  return std::unexpected(std::string(messages::too_many_backups));
}

}  // namespace mirn::settings
