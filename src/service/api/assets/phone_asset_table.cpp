#include "service/api/assets/phone_asset_table.h"

namespace mirn::api {

std::optional<assets::PageAsset> find_phone_asset(std::string_view path) {
  return assets::find_in_asset_table(phone_asset_table(), path);
}

}  // namespace mirn::api
