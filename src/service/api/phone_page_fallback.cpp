#include "service/api/phone_page_fallback.h"

#include <algorithm>
#include <array>
#include <string>

#include "service/api/assets/phone_asset_table.h"
#include "service/api/assets/stored_data_reader.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/route_table.h"

namespace mirn::api {
namespace {

constexpr std::string_view kIndexName = "index.html";
constexpr std::string_view kApiPrefix = "api/";
constexpr std::string_view kOctetStream = "application/octet-stream";

struct ExtensionType {
  std::string_view extension;  // lower case
  std::string_view type;
};

// What the phone page's build emits, and a few neighbours of it.
constexpr std::array<ExtensionType, 12> kContentTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
}};

// The text after the last "." of the last component ("/" or "\" separate
// components); none when the component has no "." or only a leading one.
std::string_view extension_of(std::string_view name) noexcept {
  const auto slash = name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return component.substr(dot + 1);
}

bool is_clean_header_value(std::string_view value) noexcept {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

StringResponse method_not_allowed() { return api_error_response(errors::method_not_allowed); }

std::string_view phone_asset_content_type(std::string_view name) noexcept {
  std::string extension{extension_of(name)};
  std::ranges::transform(extension, extension.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const auto& known : kContentTypes) {
    if (known.extension == extension) return is_clean_header_value(known.type) ? known.type : kOctetStream;
  }
  return kOctetStream;
}

StringResponse serve_phone_asset(std::string_view target) {
  std::string_view name = request_path(target);
  name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
  if (name.starts_with(kApiPrefix)) return api_error_response(errors::not_found);
  if (name.empty()) name = kIndexName;

  const auto asset = find_phone_asset(name);
  if (!asset) return api_error_response(errors::mobile_assets_missing);
  // The stored bytes are fixed at build time; a file that does not
  // decompress counts as not embedded.
  auto bytes = decompress_stored(*asset->data);
  if (!bytes) return api_error_response(errors::mobile_assets_missing);

  StringResponse response;
  response.result(boost::beast::http::status::ok);
  response.set(boost::beast::http::field::content_type, phone_asset_content_type(asset->name));
  response.body() = std::move(*bytes);
  response.prepare_payload();
  return response;
}

}  // namespace mirn::api
