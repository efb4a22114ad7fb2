#include "assets/page_asset_table.h"

#include <algorithm>
#include <string>

namespace mirn::assets {

std::optional<PageAsset> find_in_asset_table(std::span<const PageAssetEntry> table, std::string_view path) {
  std::string name(path);
  std::ranges::replace(name, '\\', '/');
  // string_view compares as unsigned bytes (char_traits<char>::compare),
  // the order the packer sorts by.
  const auto hit = std::ranges::lower_bound(table, std::string_view(name), {}, &PageAssetEntry::name);
  if (hit == table.end() || hit->name != name) return std::nullopt;
  return hit->accessor();
}

}  // namespace mirn::assets
