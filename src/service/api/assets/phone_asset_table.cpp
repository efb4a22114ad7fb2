#include "service/api/assets/phone_asset_table.h"

#include <algorithm>
#include <string>

namespace mirn::api {

std::optional<PhoneAsset> find_in_asset_table(std::span<const PhoneAssetEntry> table, std::string_view path) {
  std::string name(path);
  std::ranges::replace(name, '\\', '/');
  // string_view compares as unsigned bytes (char_traits<char>::compare),
  // the order the packer sorts by.
  const auto hit = std::ranges::lower_bound(table, std::string_view(name), {}, &PhoneAssetEntry::name);
  if (hit == table.end() || hit->name != name) return std::nullopt;
  return hit->accessor();
}

std::optional<PhoneAsset> find_phone_asset(std::string_view path) {
  return find_in_asset_table(phone_asset_table(), path);
}

}  // namespace mirn::api
