#include "app/shell/page_events.h"

#include <nlohmann/json.hpp>

#include "app/shell/navigation_policy.h"
#include "app/shell/shell_core.h"

namespace mirn::app::shell {
namespace {

constexpr const char* kDispatchEvent =
    "window.dispatchEvent(new CustomEvent(\"mirn-event\", {detail: {name: name, payload: JSON.parse(payload)}}))";

}  // namespace

void emit_page_event(ShellCore& core, const std::string& name, const std::string& payload_json) {
  if (core.view == nullptr) return;
  const char* uri = webkit_web_view_get_uri(core.view);
  if (uri == nullptr || !is_app_uri(uri)) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(core.view, kDispatchEvent, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace mirn::app::shell
