#include "app/shell/page_events.h"

#include <memory>

#include "app/shell/navigation_policy.h"
#include "app/shell/shell_core.h"

namespace mirn::app::shell {
namespace {

// A payload that is not JSON is dropped alone; the batch's other events still go out.
constexpr const char* kDispatchEvents =
    "for (let i = 0; i < names.length; ++i) {"
    "  let payload;"
    "  try { payload = JSON.parse(payloads[i]); } catch { continue; }"
    "  window.dispatchEvent(new CustomEvent(\"mirn-event\", {detail: {name: names[i], payload: payload}}));"
    "}";

GVariant* string_array(const std::vector<app::PageEvent>& events, std::string app::PageEvent::*field) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const app::PageEvent& event : events) g_variant_builder_add(&builder, "s", (event.*field).c_str());
  return g_variant_builder_end(&builder);
}

void call_finished(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  (*done)();
}

}  // namespace

void emit_page_events(ShellCore& core, const std::vector<app::PageEvent>& events, std::function<void()> done) {
  const char* uri = core.view == nullptr ? nullptr : webkit_web_view_get_uri(core.view);
  if (events.empty() || uri == nullptr || !is_app_uri(uri)) return done();
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "names", string_array(events, &app::PageEvent::name));
  g_variant_builder_add(&arguments, "{sv}", "payloads", string_array(events, &app::PageEvent::payload_json));
  webkit_web_view_call_async_javascript_function(core.view, kDispatchEvents, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, call_finished,
                                                 new std::function<void()>(std::move(done)));
}

}  // namespace mirn::app::shell
