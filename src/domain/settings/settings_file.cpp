#include "domain/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include <nlohmann/json.hpp>

#include "common/fill_text.h"
#include "common/log.h"
#include "common/text.h"
#include "domain/settings/migration.h"
#include "domain/settings/parse_settings_text.h"
#include "domain/settings/settings_json.h"
#include "domain/settings/settings_texts.h"
#include "domain/settings/validation.h"
#include "platform/fs/entry_info.h"
#include "platform/fs/error.h"
#include "platform/fs/listing.h"
#include "platform/fs/open_file.h"
#include "platform/fs/rename.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace mirn::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kFirstUnsupportedVersion = 5;
constexpr std::uint64_t kVersionLimit = 4'294'967'296;  // 2^32
constexpr int kMaxRecoveryCopies = 100;
constexpr int kTemporaryNameAttempts = 64;
constexpr std::string_view kTemporaryNamePrefix = ".tmp";
// A save's temporary file is named after the settings file, so that the
// start can tell it from anyone else's also beside a linked file's target.
constexpr std::string_view kSaveNameInfix = ".save-";
constexpr std::size_t kTemporaryNameRandomLength = 6;
// Far above any real settings file; a larger one is not read at all, so a
// stray huge file cannot stall the start or take the memory it would need.
constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;
constexpr std::size_t kCopyPieceBytes = 65536;
constexpr std::string_view kTemporaryNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string schema_newer(std::uint64_t version) {
  return text::fill_text(texts::kSchemaNewer, {{"version", std::to_string(version)}});
}

LoadedSettings defaults_with(std::string_view warning, std::string_view detail) {
  return {default_settings(), text::fill_text(warning, {{"detail", detail}})};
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

// One read at `offset`, repeated on EINTR; 0 at the end of the file.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_piece(int fd, std::uint64_t offset,
                                                                     std::span<char> into) {
  for (;;) {
    const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(platform::last_system_error());
  }
}

// The file's text; none when it holds more than `limit` bytes. At most one
// byte beyond the limit is read, also when the file grows meanwhile.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> read_bounded(int fd, std::uint64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(platform::last_system_error());
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
  std::string out;
  std::array<char, kCopyPieceBytes> buffer{};
  for (;;) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit + 1 - out.size()));
    const auto got = read_piece(fd, out.size(), std::span(buffer).first(room));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
    if (out.size() > limit) return std::nullopt;
  }
}

[[nodiscard]] std::expected<std::uint32_t, std::string> schema_version(const json& root) {
  const auto found = root.find("version");
  if (found == root.end()) return 0;
  if (!found->is_number_unsigned()) return std::unexpected(std::string(texts::kVersionNotInteger));
  const auto version = found->get<std::uint64_t>();
  if (version >= kVersionLimit) return std::unexpected(std::string(texts::kVersionTooLarge));
  if (version >= kFirstUnsupportedVersion) return std::unexpected(schema_newer(version));
  return static_cast<std::uint32_t>(version);
}

// Loading after the read: the file's text parsed, migrated and validated,
// or the detail of what made it unusable.
[[nodiscard]] std::expected<AppSettings, std::string> settings_from_text(std::string_view text) {
  auto parsed = parse_settings_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string(texts::kRootNotObject));
  const auto version = schema_version(root);
  if (!version) return std::unexpected(version.error());
  if (auto migrated = migrate_settings_object(root, *version); !migrated) {
    return std::unexpected(std::move(migrated.error()));
  }
  auto settings = read_app_settings(root);
  if (!settings) return std::unexpected(std::string(texts::kFieldsInvalid) + settings.error());
  if (auto valid = validate_settings(*settings); !valid) {
    return std::unexpected(std::string(texts::kSemanticsInvalid) + valid.error());
  }
  return settings;
}

// The folder a settings path lies in; none for a path without a file name.
std::optional<fs::path> parent_folder(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string random_letters_and_digits() {
  std::string letters;
  for (std::size_t i = 0; i < kTemporaryNameRandomLength; ++i) {
    letters.push_back(kTemporaryNameAlphabet[platform::random_u32() % kTemporaryNameAlphabet.size()]);
  }
  return letters;
}

// "<prefix>" and six letters or digits.
bool has_random_tail(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryNameRandomLength) return false;
  if (!name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(kTemporaryNameAlphabet) == std::string_view::npos;
}

// "settings.json.save-" for the settings file "settings.json".
std::string save_name_prefix(const fs::path& settings_path) {
  return settings_path.filename().string() + std::string(kSaveNameInfix);
}

[[nodiscard]] std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_temporary(
    const fs::path& folder, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    auto file = platform::OpenFile::create_new((folder / (std::string(prefix) + random_letters_and_digits())).string());
    if (file || file.error() != std::errc::file_exists || attempt + 1 == kTemporaryNameAttempts) return file;
  }
}

// Removes the regular files in `folder` whose names `is_leftover` accepts.
template <typename Accepts>
std::uint64_t remove_leftovers_in(const fs::path& folder, const Accepts& is_leftover) {
  auto listing = platform::DirectoryListing::open(folder.string());
  if (!listing) return 0;
  std::uint64_t removed = 0;
  for (;;) {
    auto name = listing->next_name();
    if (!name || !*name) return removed;
    if (!is_leftover(**name)) continue;
    auto info = listing->entry_info(**name);
    if (!info || !info->is_regular()) continue;
    if (listing->remove_entry(**name)) ++removed;
  }
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The end of a save: the temporary file written, flushed and renamed over
// the target; it is removed on any failure.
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

// The file a store replaces. A settings file that is a symbolic link to a
// regular file (a dotfile manager's link) is replaced at its target, so the
// link stays and the target sees every save; anything else is replaced at
// the settings path itself.
fs::path replaced_file(const fs::path& path) {
  auto itself = platform::entry_info_no_follow(path.string());
  if (!itself || !itself->is_symbolic_link()) return path;
  std::error_code error;
  fs::path target = fs::canonical(path, error);
  if (error) return path;
  auto info = platform::entry_info_no_follow(target.string());
  if (!info || !info->is_regular()) return path;
  return target;
}

// The whole source into the copy, piece by piece, then flushed: a huge
// file never passes through memory at once.
[[nodiscard]] std::expected<void, std::error_code> copy_into(int source, const platform::OpenFile& copy) {
  std::array<char, kCopyPieceBytes> buffer{};
  for (std::uint64_t offset = 0;;) {
    const auto got = read_piece(source, offset, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    auto piece = std::as_bytes(std::span(buffer).first(*got));
    if (auto written = copy.write_all_at(offset, piece); !written) return written;
    offset += *got;
  }
  return copy.sync();
}

std::string describe(std::error_code error) { return platform::describe_error(error); }

// After the rename the new file is in place and in force; only its lasting
// through a crash is in doubt when the folder cannot be flushed.
void warn_unflushed_folder(std::error_code error) {
  log::logger(log::kSettingsTarget)
      .warn("settings file in place, its folder not flushed error=\"{}\"", describe(error));
}

fs::path recovery_copy_path(const fs::path& folder, int n) {
  return folder / ("settings.recovery-" + std::to_string(n) + ".json");
}

// The lowest n whose recovery name is free; none when all are taken.
[[nodiscard]] std::expected<std::optional<int>, std::error_code> first_free_recovery_number(const fs::path& folder) {
  for (int n = 1; n <= kMaxRecoveryCopies; ++n) {
    auto taken = platform::entry_info_no_follow(recovery_copy_path(folder, n).string());
    if (!taken && taken.error() == std::errc::no_such_file_or_directory) return n;
    if (!taken) return std::unexpected(taken.error());
  }
  return std::nullopt;
}

// Gives the finished copy its recovery name, the lowest free from `first`
// on: the name never shows an empty or partial copy. None when every name
// was taken meanwhile.
[[nodiscard]] std::expected<std::optional<fs::path>, std::error_code> name_recovery_copy(platform::OpenFile& copy,
                                                                                         const fs::path& folder,
                                                                                         int first) {
  for (int n = first; n <= kMaxRecoveryCopies; ++n) {
    const fs::path target = recovery_copy_path(folder, n);
    auto renamed = copy.rename_no_replace(target.string());
    if (renamed) return target;
    if (renamed.error() == std::errc::file_exists) continue;
    if (copy.path() != target.string()) return std::unexpected(renamed.error());
    warn_unflushed_folder(renamed.error());
    return target;
  }
  return std::nullopt;
}

}  // namespace

LoadedSettings load_settings(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd && fd.error() == std::errc::no_such_file_or_directory) return {default_settings(), std::nullopt};
  if (!fd) return defaults_with(texts::kReadFailedWarning, describe(fd.error()));
  const auto text = read_bounded(fd->get(), kMaxSettingsFileBytes);
  if (!text) return defaults_with(texts::kReadFailedWarning, describe(text.error()));
  if (!*text) return defaults_with(texts::kUnusableWarning, texts::kFileTooLarge);
  if (!text::is_valid_utf8(**text)) {
    return defaults_with(texts::kReadFailedWarning, "stream did not contain valid UTF-8");
  }
  auto settings = settings_from_text(**text);
  if (!settings) return defaults_with(texts::kUnusableWarning, settings.error());
  return {std::move(*settings), std::nullopt};
}

std::expected<AppSettings, std::string> store_settings(const std::filesystem::path& path, const AppSettings& settings) {
  AppSettings copy = clone_app_settings(settings);
  if (copy.version > kCurrentSchemaVersion) return std::unexpected(schema_newer(copy.version));
  copy.version = kCurrentSchemaVersion;
  if (auto valid = validate_settings(copy); !valid) return std::unexpected(std::move(valid.error()));

  const auto folder = parent_folder(path);
  if (!folder) return std::unexpected(std::string(texts::kInvalidConfigPath));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(describe(error));

  const auto text = pretty_app_settings(copy);
  if (!text) return std::unexpected(text.error());
  const fs::path target = replaced_file(path);
  const fs::path target_folder = parent_folder(target).value_or(*folder);
  auto temporary = create_temporary(target_folder, save_name_prefix(path));
  if (!temporary) return std::unexpected(describe(temporary.error()));
  if (auto replaced = write_and_replace(**temporary, *text, target); !replaced) {
    return std::unexpected(describe(replaced.error()));
  }
  // Without this the rename may not survive a crash.
  if (auto synced = platform::sync_folder(target_folder.string()); !synced) warn_unflushed_folder(synced.error());
  return copy;
}

std::uint64_t remove_temporary_leftovers(const std::filesystem::path& path) {
  const auto folder = parent_folder(path);
  if (!folder) return 0;
  const std::string save_prefix = save_name_prefix(path);
  std::uint64_t removed = remove_leftovers_in(*folder, [&](std::string_view name) {
    return has_random_tail(name, kTemporaryNamePrefix) || has_random_tail(name, save_prefix);
  });
  // Beside a linked file's target only our own save names go: ".tmp" names
  // there may be another program's.
  const auto target_folder = parent_folder(replaced_file(path));
  std::error_code error;
  if (!target_folder || fs::equivalent(*target_folder, *folder, error) || error) return removed;
  return removed +
         remove_leftovers_in(*target_folder, [&](std::string_view name) { return has_random_tail(name, save_prefix); });
}

std::expected<std::optional<std::filesystem::path>, std::string> backup_settings_file(
    const std::filesystem::path& path) {
  auto source = open_for_reading(path);
  if (!source && source.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!source) return std::unexpected(std::string(texts::kBackupSourceFailed) + describe(source.error()));
  const auto folder = parent_folder(path);
  if (!folder) return std::unexpected(std::string(texts::kInvalidConfigPath));

  const auto free_number = first_free_recovery_number(*folder);
  if (!free_number) {
    return std::unexpected(std::string(texts::kBackupCreateFailed) + describe(free_number.error()));
  }
  if (!*free_number) return std::unexpected(std::string(texts::kTooManyBackups));

  // Written under a temporary name first: a copy cut short by a kill or a
  // full disk never holds one of the hundred recovery names.
  auto copy = create_temporary(*folder, kTemporaryNamePrefix);
  if (!copy) return std::unexpected(std::string(texts::kBackupCreateFailed) + describe(copy.error()));
  if (auto written = copy_into(source->get(), **copy); !written) {
    (void)(*copy)->unlink();
    return std::unexpected(std::string(texts::kBackupWriteFailed) + describe(written.error()));
  }
  auto named = name_recovery_copy(**copy, *folder, **free_number);
  if (named && *named) return std::move(*named);
  (void)(*copy)->unlink();
  if (!named) return std::unexpected(std::string(texts::kBackupCreateFailed) + describe(named.error()));
  return std::unexpected(std::string(texts::kTooManyBackups));
}

}  // namespace mirn::settings
