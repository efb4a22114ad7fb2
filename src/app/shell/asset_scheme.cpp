#include "app/shell/asset_scheme.h"

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/configuration/content_security_policy.h"
#include "assets/page_asset_table.h"
#include "assets/page_content_type.h"
#include "assets/stored_data_reader.h"

namespace mirn::app::shell {
namespace {

constexpr std::string_view kAppHost = "app";
constexpr std::string_view kIndexName = "index.html";

void finish_not_found(WebKitURISchemeRequest* request) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
}

// The table's name for a request, or none when the request is not for the
// app host.
std::optional<std::string> asset_name(const char* uri_text) {
  g_autoptr(GUri) uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  if (host == nullptr || std::string_view(host) != kAppHost) return std::nullopt;
  std::string_view path = g_uri_get_path(uri);
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  return path.empty() ? std::string(kIndexName) : std::string(path);
}

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const app::AppConfiguration*>(data);
  const auto name = asset_name(webkit_uri_scheme_request_get_uri(request));
  if (!name) return finish_not_found(request);
  const auto asset = assets::find_in_asset_table(context.assets.entries, *name);
  if (!asset) return finish_not_found(request);
  auto content = assets::decompress_stored(*asset->data);
  if (!content) return finish_not_found(request);

  // The decompressed bytes move into the stream as they are.
  auto* owned = new std::string(std::move(*content));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), delete_string, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));

  // With a header map set, WebKit takes the content type from it alone. The
  // response takes the map over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string type(assets::page_content_type(asset->name));
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", context.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const app::AppConfiguration& context) {
  const std::string scheme(app::kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<app::AppConfiguration*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace mirn::app::shell
