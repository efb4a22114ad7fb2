#include "service/api/phone_page_fallback.h"

#include <algorithm>
#include <array>
#include <string>

#include "assets/page_content_type.h"
#include "assets/stored_data_reader.h"
#include "service/api/assets/phone_asset_table.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/route_table.h"

namespace mirn::api {
namespace {

constexpr std::string_view kIndexName = "index.html";
constexpr std::string_view kApiPrefix = "api/";
}  // namespace

StringResponse method_not_allowed() { return api_error_response(errors::method_not_allowed); }

std::string_view phone_asset_content_type(std::string_view name) noexcept { return assets::page_content_type(name); }

StringResponse serve_phone_asset(std::string_view target) {
  std::string_view name = request_path(target);
  name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
  if (name.starts_with(kApiPrefix)) return api_error_response(errors::not_found);
  if (name.empty()) name = kIndexName;

  const auto asset = find_phone_asset(name);
  if (!asset) return api_error_response(errors::mobile_assets_missing);
  // The stored bytes are fixed at build time; a file that does not
  // decompress counts as not embedded.
  auto bytes = assets::decompress_stored(*asset->data);
  if (!bytes) return api_error_response(errors::mobile_assets_missing);

  StringResponse response;
  response.result(boost::beast::http::status::ok);
  response.set(boost::beast::http::field::content_type, phone_asset_content_type(asset->name));
  response.body() = std::move(*bytes);
  response.prepare_payload();
  return response;
}

}  // namespace mirn::api
