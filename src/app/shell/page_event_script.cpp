#include "app/shell/page_event_script.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/shell/navigation_policy.h"
#include "app/shell/shell_core.h"

namespace mirn::app::shell {
namespace {

// `batch` is a JSON array of [name, payload text] pairs. A payload that is
// not JSON is dropped alone; the batch's other events still go out.
constexpr const char* kDispatchEvents =
    "for (const [name, text] of JSON.parse(batch)) {"
    "  let payload;"
    "  try { payload = JSON.parse(text); } catch { continue; }"
    "  window.dispatchEvent(new CustomEvent(\"mirn-event\", {detail: {name: name, payload: payload}}));"
    "}";

// The batch goes in as one text argument: arguments of other types would
// be built in a script context on this side of the view.
std::string batch_text(const std::vector<app::PageEvent>& events) {
  nlohmann::json batch = nlohmann::json::array();
  for (const app::PageEvent& event : events) batch.push_back({event.name, event.payload_json});
  return batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void emit_page_events(ShellCore& core, const std::vector<app::PageEvent>& events) {
  const char* uri = core.view == nullptr ? nullptr : webkit_web_view_get_uri(core.view);
  if (events.empty() || uri == nullptr || !is_app_uri(uri)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch_text(events).c_str()));
  // The engine only borrows the arguments and never sinks a floating
  // reference: unsunk, every batch's text would stay in memory for good.
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(core.view, kDispatchEvents, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

}  // namespace mirn::app::shell
