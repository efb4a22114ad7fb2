#include "domain/shares/share_path.h"

#include "domain/shares/requested_path.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/canonical.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

[[nodiscard]] ShareResult<void> check_kind(std::string_view path, PathKind kind) {
  if (kind == PathKind::either) return {};
  auto info = platform::entry_info_no_follow(path);
  if (!info) return refuse(texts::kEntryNotFound);
  if (kind == PathKind::file && info->is_directory()) return refuse(texts::kFileExpected);
  if (kind == PathKind::folder && !info->is_directory()) return refuse(texts::kFolderExpected);
  return {};
}

}  // namespace

ShareResult<platform::EntryInfo> check_share_component(std::string_view path, std::string_view name) {
  auto info = platform::entry_info_no_follow(path);
  if (!info) return refuse(texts::kEntryNotFound);
  if (info->is_symbolic_link()) return refuse(texts::kLinkInShare);
  if (name.starts_with('.')) return refuse(texts::kHiddenEntry);
  return *info;
}

ShareResult<std::string> resolve_share_path(std::string_view root, std::string_view relative, PathKind kind) {
  auto names = split_requested_path(relative);
  if (!names) return std::unexpected(names.error());

  std::string built(root);
  for (const auto& name : *names) {
    built = platform::join_path(built, name);
    if (auto checked = check_share_component(built, name); !checked) return std::unexpected(checked.error());
  }

  auto canonical = platform::canonical_path(built);
  if (!canonical) return refuse(texts::kEntryNotFound);
  if (!platform::path_inside(*canonical, root)) return refuse(texts::kOutsideShare);
  if (auto chain = verify_share_chain(root, *canonical); !chain) return std::unexpected(chain.error());
  if (auto fits = check_kind(*canonical, kind); !fits) return std::unexpected(fits.error());
  return *canonical;
}

ShareResult<void> verify_share_chain(std::string_view root, std::string_view path) {
  if (!platform::path_inside(path, root)) return refuse(texts::kOutsideShare);
  auto root_names = platform::path_components(root);
  auto names = platform::path_components(path);
  std::string built(root);
  for (std::size_t i = root_names.size(); i < names.size(); ++i) {
    built = platform::join_path(built, names[i]);
    if (auto checked = check_share_component(built, names[i]); !checked) return std::unexpected(checked.error());
  }
  return {};
}

}  // namespace mirn::shares
