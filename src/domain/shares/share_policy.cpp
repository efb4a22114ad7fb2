#include "domain/shares/share_policy.h"

#include "common/text.h"
#include "domain/shares/protected_folders.h"
#include "domain/shares/share_texts.h"
#include "domain/shares/write_probe.h"
#include "platform/fs/canonical.h"
#include "platform/fs/entry_info.h"
#include "platform/fs/known_folders.h"
#include "platform/fs/listing.h"
#include "platform/fs/path.h"
#include "platform/fs/volume.h"

namespace mirn::shares {
namespace {

using FolderCheck = std::expected<std::string, ShareFolderError>;

std::unexpected<ShareFolderError> refuse(ShareFolderRefusal refusal) {
  return std::unexpected(ShareFolderError{refusal, {}, {}});
}

std::unexpected<ShareFolderError> unreachable(std::error_code cause) {
  return std::unexpected(ShareFolderError{ShareFolderRefusal::folder_unreachable, {}, cause});
}

bool is_protected_inbox(std::string_view inbox) {
  return equals_any(inbox, program_and_path_folders()) || equals_or_inside_any(inbox, powershell_module_folders()) ||
         equals_or_inside_any(inbox, autostart_folders()) || equals_or_inside_any(inbox, office_autoload_folders());
}

[[nodiscard]] FolderCheck check_inbox_rules(std::string canonical) {
  if (is_unsafe_upload_volume(canonical)) return refuse(ShareFolderRefusal::unsafe_inbox_volume);
  if (is_protected_inbox(canonical)) return refuse(ShareFolderRefusal::protected_inbox_folder);
  if (auto probe = probe_inbox_writable(canonical); !probe) return std::unexpected(probe.error());
  return canonical;
}

// A disabled share gives none; an enabled share without a folder gives
// `missing`; otherwise the folder is judged.
struct ProfileShareCheck {
  std::optional<std::string> error;
  std::optional<std::string> canonical;
};

ProfileShareCheck check_profile_share(const settings::ShareSettings& share, ShareRole role, std::string_view missing) {
  if (!share.enabled) return {};
  if (text::trim_white_space(share.path).empty()) return {std::string(missing), std::nullopt};
  auto checked = check_share_folder(share.path, role);
  if (!checked) return {share_folder_error_text(checked.error()), std::nullopt};
  return {std::nullopt, *checked};
}

}  // namespace

[[nodiscard]] FolderCheck check_share_folder(std::string_view path, ShareRole role) {
  auto target = platform::entry_info_follow(path);
  if (!target || !target->is_directory()) {
    return std::unexpected(ShareFolderError{ShareFolderRefusal::folder_missing, std::string(path), {}});
  }
  auto itself = platform::entry_info_no_follow(path);
  if (!itself) return unreachable(itself.error());
  if (itself->is_symbolic_link()) return refuse(ShareFolderRefusal::share_is_link);
  auto canonical = platform::canonical_path(path);
  if (!canonical) return unreachable(canonical.error());

  auto whole_volume = platform::is_volume_root(*canonical);
  if (!whole_volume) return unreachable(whole_volume.error());
  if (*whole_volume) return refuse(ShareFolderRefusal::whole_drive);
  if (!platform::DirectoryListing::open(*canonical)) return refuse(ShareFolderRefusal::share_unreadable);
  if (equals_or_inside_any(*canonical, system_folders())) return refuse(ShareFolderRefusal::system_folder);

  if (role == ShareRole::download) return *canonical;
  return check_inbox_rules(std::move(*canonical));
}

[[nodiscard]] std::expected<CheckedShares, ShareFolderError> check_share_folders(
    std::optional<std::string_view> download, std::optional<std::string_view> inbox) {
  CheckedShares checked;
  if (download) {
    auto folder = check_share_folder(*download, ShareRole::download);
    if (!folder) return std::unexpected(folder.error());
    checked.download = std::move(*folder);
  }
  if (inbox) {
    auto folder = check_share_folder(*inbox, ShareRole::inbox);
    if (!folder) return std::unexpected(folder.error());
    checked.inbox = std::move(*folder);
  }
  if (checked.download && checked.inbox && paths_overlap(*checked.download, *checked.inbox)) {
    return refuse(ShareFolderRefusal::shares_overlap);
  }
  return checked;
}

ShareValidationResult check_profile_shares(const settings::AppSettings& settings) {
  auto effective = settings::resolve_active_profile(settings);
  if (!effective) return {std::nullopt, std::nullopt, std::string(texts::kActiveProfileInvalid)};

  auto download = check_profile_share(effective->download_share, ShareRole::download, texts::kDownloadFolderMissing);
  auto inbox = check_profile_share(effective->upload_share, ShareRole::inbox, texts::kInboxFolderMissing);
  ShareValidationResult result{download.error, inbox.error, std::nullopt};
  if (download.canonical && inbox.canonical && paths_overlap(*download.canonical, *inbox.canonical)) {
    result.overlap_error = std::string(texts::kSharesOverlap);
  }
  return result;
}

std::optional<std::string> find_broad_share(const settings::EffectiveSettings& settings) {
  auto profile = platform::user_profile_folder();
  if (!profile) return std::nullopt;
  auto canonical_profile = platform::canonical_path(*profile);
  if (!canonical_profile) return std::nullopt;
  for (const auto* share : {&settings.download_share, &settings.upload_share}) {
    if (!share->enabled) continue;
    auto canonical = platform::canonical_path(share->path);
    // A folder above the profile folder holds all of it, too.
    if (!canonical || !platform::path_inside(*canonical_profile, *canonical)) continue;
    // A whole volume ("/" above all) is refused by the share policy: no
    // question for a share that cannot start anyway.
    if (auto whole_volume = platform::is_volume_root(*canonical); whole_volume && *whole_volume) continue;
    return text::replace_invalid_utf8(*canonical);  // folder names need not be UTF-8 on Linux
  }
  return std::nullopt;
}

bool paths_overlap(std::string_view a, std::string_view b) {
  return platform::path_inside(a, b) || platform::path_inside(b, a);
}

bool is_unsafe_upload_volume(std::string_view canonical_path) {
  auto mount = platform::mount_containing(canonical_path);
  if (!mount) return true;
  auto kind = platform::classify_file_system(mount->file_system_type);
  return kind != platform::VolumeKind::local_disk && kind != platform::VolumeKind::ram_disk;
}

}  // namespace mirn::shares
