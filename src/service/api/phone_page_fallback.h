#pragma once

#include <string_view>

#include "service/api/common/api_error_response.h"

// The router's two fallbacks: a known path with a method it does not offer,
// and every path that no route serves (the phone page).
namespace mirn::api {

// 405 METHOD_NOT_ALLOWED; the router adds the path's "allow" header.
StringResponse method_not_allowed();

// Serves the embedded phone page for the path of `target` (query, method,
// headers and body are ignored): "/" gives "index.html", a table name gives
// that file, a path under "api/" gives 404 NOT_FOUND and any other path 404
// MOBILE_ASSETS_MISSING. The file is decompressed anew for every request.
StringResponse serve_phone_asset(std::string_view target);

// The content type served for a page file name, from its extension.
std::string_view phone_asset_content_type(std::string_view name) noexcept;

}  // namespace mirn::api
