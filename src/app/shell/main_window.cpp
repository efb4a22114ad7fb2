#include "app/shell/main_window.h"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/configuration/content_security_policy.h"
#include "app/shell/asset_scheme.h"
#include "app/shell/automation.h"
#include "app/shell/glib_owner.h"
#include "app/shell/navigation_policy.h"
#include "app/shell/page_bridge.h"
#include "app/shell/shell_core.h"
#include "app/shell/view_painting.h"
#include "app/shell/web_process_recovery.h"
#include "app/shell/window_presentation.h"

namespace mirn::app::shell {
namespace {

void set_window_icon(GtkWindow* window, const app::WindowIcon& icon) {
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
}

GObjectOwner<WebKitWebContext> create_web_context(ShellCore& core) {
  GObjectOwner<WebKitWebContext> web_context(webkit_web_context_new());
  register_asset_scheme(web_context.get(), core.context);
  g_autoptr(WebKitNetworkProxySettings) proxy = webkit_network_proxy_settings_new(core.proxy->url().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(web_context.get()),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  if (core.options.automation) allow_automation(core, web_context.get());
  return web_context;
}

GObjectOwner<WebKitSettings> create_view_settings(ShellCore& core) {
  GObjectOwner<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  core.view_painting = choose_view_painting(settings.get());
  return settings;
}

// The view asks to close when a driver's session ends, and also when the
// page calls window.close(). The page may not close its window: that would
// end the program past the close decision, with a service still running.
// Only a driven window follows the request.
void close_window(WebKitWebView*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (!core.options.automation) return;
  if (core.window != nullptr) gtk_widget_destroy(GTK_WIDGET(core.window));
}

void forget_window(GtkWidget*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  core.window = nullptr;
  core.view = nullptr;
}

}  // namespace

void create_main_window(ShellCore& core) {
  const app::WindowConfig& config = core.context.main_window;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(core.application));
  gtk_widget_set_name(GTK_WIDGET(window), std::string(config.label).c_str());
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry minimum{};
  minimum.min_width = config.min_width;
  minimum.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icon(window, core.context.window_icon);

  // The settings first: their GL query opens and closes a display before the engine opens its own.
  const GObjectOwner<WebKitSettings> settings = create_view_settings(core);
  core.web_context = create_web_context(core);
  WebKitWebContext* web_context = core.web_context.get();
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  install_page_bridge(core, content);
  // Floating, like any widget: the window sinks it and owns the view.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings.get(), "user-content-manager",
                   content, "is-controlled-by-automation", core.options.automation ? TRUE : FALSE, nullptr));

  core.window = window;
  core.view = view;
  install_navigation_policy(core);
  install_web_process_recovery(core);
  g_signal_connect(view, "close", G_CALLBACK(close_window), &core);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), &core);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(window));
  // The toolkit no longer finds the launcher's token in the environment (take_launch_token took it from there).
  present_with_token(window, core.options.launch_token);
  const std::string page = std::string(app::kAppOrigin) + "/" + std::string(config.page);
  webkit_web_view_load_uri(view, page.c_str());
}

}  // namespace mirn::app::shell
