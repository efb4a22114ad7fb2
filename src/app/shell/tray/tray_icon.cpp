#include "app/shell/tray/tray_icon.h"

#include <unistd.h>

#include <array>
#include <utility>

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "app/shell/glib_owner.h"
#include "app/shell/post_to_main.h"
#include "app/shell/tray/tray_texts.h"
#include "app/window_decisions/tray_registration.h"
#include "common/log.h"

namespace mirn::app::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
constexpr const char* kItemIdKey = "mirn-item-id";
// dbusmenu exports its object once its own bus connection is set up on the main loop; until then we
// look again after this pause, up to a bound (2 s in all), after which the menu counts as failed.
constexpr guint kMenuProbePauseMs = 20;
constexpr int kMenuProbeAttempts = 100;
// The longest the icon waits for an answer on the bus (the watcher's, its own menu's).
constexpr int kBusCallTimeoutMs = 5000;
constexpr std::string_view kTrayStateLog = "tray icon state changed";
constexpr std::string_view kIconShownLog = "a tray host shows the icon";
constexpr std::string_view kIconNotShownLog = "no tray host shows the icon";

constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct MenuEntry {
  std::string_view id;
  std::string_view label;  // a literal: its data() ends in a NUL
};

constexpr std::array<MenuEntry, 3> kMenuEntries = {{
    {kTrayItemOpen, tray_texts::kOpen},
    {kTrayItemStop, tray_texts::kStopService},
    {kTrayItemQuit, tray_texts::kQuit},
}};

// The item protocol carries pixmaps as ARGB32 in network byte order.
std::vector<std::uint8_t> to_network_argb(const TrayIconImage& image) {
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

GVariant* pixmap_array(const std::optional<std::vector<std::uint8_t>>& argb, int width, int height) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (argb) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb->data(), argb->size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&builder);
}

std::string_view state_name(TrayState state) {
  switch (state) {
    case TrayState::registering:
      return "registering";
    case TrayState::registered:
      return "registered";
    case TrayState::failed:
      return "failed";
  }
  return "unknown";
}

}  // namespace

std::string_view tray_error_text(TrayError error) {
  switch (error) {
    case TrayError::no_session_bus:
      return tray_texts::kNoSessionBus;
    case TrayError::export_failed:
      return tray_texts::kExportFailed;
    case TrayError::menu_failed:
      return tray_texts::kMenuFailed;
  }
  return tray_texts::kTrayFailed;
}

struct TrayIcon::Impl {
  TrayCallbacks callbacks;
  std::string tooltip{kTrayTooltipAtStart};
  std::optional<std::vector<std::uint8_t>> icon_argb;
  int icon_width = 0;
  int icon_height = 0;

  GObjectOwner<GDBusConnection> connection;
  guint item_registration = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  guint menu_probe_timer = 0;
  guint retry_timer = 0;
  guint host_signals = 0;
  GObjectOwner<GCancellable> cancellable{g_cancellable_new()};
  // Let go of in reverse: the server before the root it serves.
  GObjectOwner<DbusmenuMenuitem> menu_root;
  GObjectOwner<DbusmenuServer> menu_server;
  std::string bus_name;

  bool name_acquired = false;
  bool menu_answers = false;
  bool watcher_present = false;
  int menu_probes = 0;
  // Counts the watchers seen: an answer of an earlier watcher changes nothing.
  std::uint64_t watcher_generation = 0;
  std::uint64_t registration_sent_for = 0;
  // Refused or failed registrations with the current watcher; they set the pause before it is asked again.
  int refusals = 0;
  // Whether the watcher that took the icon says that a host shows its items; unknown until it has answered.
  std::optional<bool> host_registered;
  TrayState state = TrayState::registering;
  // What the log last said of the icon's presence on a panel; nothing until it is known.
  std::optional<TrayPresence> reported_presence;

  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    if (menu_probe_timer != 0) g_source_remove(menu_probe_timer);
    cancel_retry();
    if (host_signals != 0) g_dbus_connection_signal_unsubscribe(connection.get(), host_signals);
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (name_owner != 0) g_bus_unown_name(name_owner);
    if (item_registration != 0) g_dbus_connection_unregister_object(connection.get(), item_registration);
  }

  // Logs the change with its cause and, where there is one, the error's domain and code (its message may
  // hold names from the bus and stays out of the log).
  void change_state(TrayState next, std::string_view cause, const GError* error = nullptr) {
    if (state == next) return;
    state = next;
    log_state(next, cause, error);
    report_presence();
  }

  void log_state(TrayState next, std::string_view cause, const GError* error) const {
    const auto level = next == TrayState::failed ? spdlog::level::warn : spdlog::level::info;
    auto& logger = log::logger(log::kDesktopShellTarget);
    if (error == nullptr) return logger.log(level, "{} state={} cause={}", kTrayStateLog, state_name(next), cause);
    logger.log(level, "{} state={} cause={} error_domain={} error_code={}", kTrayStateLog, state_name(next), cause,
               g_quark_to_string(error->domain), error->code);
  }

  // A watcher may run without a host (the panel that showed its items ended, the watcher of another
  // program lives on): then it takes the icon, and nobody shows it.
  [[nodiscard]] TrayPresence presence() const {
    return state == TrayState::registered && host_registered.value_or(false) ? TrayPresence::shown
                                                                             : TrayPresence::not_shown;
  }

  // Says in the log whether a panel shows the icon, once per change. While a watcher is there and has not
  // answered yet (the registration, or whether a host is there), nothing is known, and nothing is said.
  void report_presence() {
    if (state == TrayState::registering && watcher_present) return;
    if (state == TrayState::registered && !host_registered) return;
    const TrayPresence now = presence();
    if (reported_presence == now) return;
    reported_presence = now;
    log::logger(log::kDesktopShellTarget).info("{}", now == TrayPresence::shown ? kIconShownLog : kIconNotShownLog);
    if (callbacks.on_presence_changed) callbacks.on_presence_changed(now);
  }

  void cancel_retry() {
    if (retry_timer != 0) g_source_remove(retry_timer);
    retry_timer = 0;
  }

  void register_when_ready() {
    if (!name_acquired || !menu_answers || !watcher_present) return;
    if (registration_sent_for == watcher_generation) return;
    registration_sent_for = watcher_generation;
    change_state(TrayState::registering, "watcher_appeared");
    send_registration();
  }

  // A watcher that takes its bus name before it exports its object refuses the first call; it is asked again
  // after a growing pause for as long as it stays on the bus. Only the first refusal changes the state.
  void on_registration_refused(const GError* error) {
    change_state(TrayState::failed, "watcher_refused", error);
    const auto pause = app::registration_retry_delay(++refusals);
    retry_timer = g_timeout_add(static_cast<guint>(pause.count()), G_SOURCE_FUNC(+[](gpointer data) -> gboolean {
                                  auto* self = static_cast<Impl*>(data);
                                  self->retry_timer = 0;
                                  if (self->watcher_present && self->name_acquired) self->send_registration();
                                  return G_SOURCE_REMOVE;
                                }),
                                this);
  }

  using WatcherAnswer = void (Impl::*)(GVariant* reply, const GError* error);

  // A call to the current watcher: its answer counts only while that watcher is still the one on the bus.
  struct WatcherCall {
    Impl* impl;
    std::uint64_t generation;
    WatcherAnswer on_answer;
  };

  void call_watcher(const char* interface, const char* method, GVariant* parameters, const GVariantType* reply_type,
                    WatcherAnswer on_answer) {
    g_dbus_connection_call(
        connection.get(), kWatcherName, kWatcherPath, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
        kBusCallTimeoutMs, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Cancelled only when the icon is gone: nothing of it may be touched then.
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          Impl& self = *call->impl;
          if (call->generation != self.watcher_generation) return;
          (self.*call->on_answer)(reply, error);
        },
        new WatcherCall{this, watcher_generation, on_answer});
  }

  void send_registration() {
    call_watcher(kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
                 &Impl::on_registration_answer);
  }

  void on_registration_answer(GVariant* reply, const GError* error) {
    if (reply == nullptr) return on_registration_refused(error);
    change_state(TrayState::registered, "watcher_accepted");
    read_host_registered();
  }

  void read_host_registered() {
    call_watcher("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kWatcherName, kHostRegisteredProperty),
                 G_VARIANT_TYPE("(v)"), &Impl::on_host_registered_answer);
  }

  void on_host_registered_answer(GVariant* reply, const GError* /*error*/) {
    // A watcher that cannot say is taken at its word that it shows what it accepted.
    bool registered = true;
    if (reply != nullptr) {
      g_autoptr(GVariant) value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value) != FALSE;
    }
    host_registered = registered;
    report_presence();
  }

  // A host that comes or goes is announced by the watcher; what counts is what it says afterwards (another
  // host may still be there).
  void on_host_signal(std::string_view signal) {
    if (signal != "StatusNotifierHostRegistered" && signal != "StatusNotifierHostUnregistered") return;
    if (state == TrayState::registered) read_host_registered();
  }

  void on_watcher_appeared() {
    watcher_present = true;
    ++watcher_generation;
    cancel_retry();
    refusals = 0;
    host_registered.reset();
    register_when_ready();
  }

  void on_watcher_vanished() {
    watcher_present = false;
    ++watcher_generation;
    cancel_retry();
    refusals = 0;
    host_registered.reset();
    if (state == TrayState::registered) change_state(TrayState::registering, "watcher_vanished");
    report_presence();
  }

  void on_name_lost() {
    name_acquired = false;
    cancel_retry();
    // A later owner change may hand the name back; registering then starts over.
    registration_sent_for = 0;
    change_state(TrayState::failed, "bus_name_lost");
  }

  void menu_probe_failed(const GError* error) {
    if (++menu_probes >= kMenuProbeAttempts) return change_state(TrayState::failed, "menu_unanswered", error);
    menu_probe_timer = g_timeout_add(kMenuProbePauseMs, G_SOURCE_FUNC(+[](gpointer data) -> gboolean {
                                       auto* self = static_cast<Impl*>(data);
                                       self->menu_probe_timer = 0;
                                       self->probe_menu();
                                       return G_SOURCE_REMOVE;
                                     }),
                                     this);
  }

  void probe_menu() {
    g_dbus_connection_call(
        connection.get(), g_dbus_connection_get_unique_name(connection.get()), kMenuPath, "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kBusCallTimeoutMs, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          auto* self = static_cast<Impl*>(data);
          if (reply == nullptr) return self->menu_probe_failed(error);
          self->menu_answers = true;
          self->register_when_ready();
        },
        this);
  }

  GVariant* property(const char* name) const {
    const std::string_view key = name;
    if (key == "Category") return g_variant_new_string("ApplicationStatus");
    if (key == "Id") return g_variant_new_string(kTrayId.data());
    // The program's name: the status is the tooltip's.
    if (key == "Title") return g_variant_new_string(kProductTitle.data());
    if (key == "Status") return g_variant_new_string("Active");
    if (key == "WindowId") return g_variant_new_int32(0);
    if (key == "IconPixmap") return pixmap_array(icon_argb, icon_width, icon_height);
    if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return pixmap_array(std::nullopt, 0, 0);
    if (key == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_array(std::nullopt, 0, 0), tooltip.c_str(), "");
    }
    if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (key == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, overlay and attention names and the theme path
  }

  void method(const char* name, GVariant* parameters) const {
    const std::string_view key = name;
    if (key == "ProvideXdgActivationToken") {
      const char* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      if (callbacks.on_activation_token && token != nullptr) callbacks.on_activation_token(token);
      return;
    }
    if (!callbacks.on_icon_event) return;
    if (key == "Activate") callbacks.on_icon_event(TrayIconEvent::activate);
    if (key == "SecondaryActivate") callbacks.on_icon_event(TrayIconEvent::secondary_activate);
    if (key == "ContextMenu") callbacks.on_icon_event(TrayIconEvent::context_menu);
    if (key == "Scroll") callbacks.on_icon_event(TrayIconEvent::scroll);
  }

  void update_tooltip(std::string_view text) {
    if (tooltip == text) return;
    tooltip = std::string(text);
    emit("NewToolTip");
  }

  void emit(const char* signal) const {
    g_dbus_connection_emit_signal(connection.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  [[nodiscard]] bool build_menu() {
    menu_root.reset(dbusmenu_menuitem_new());
    if (menu_root == nullptr) return false;
    for (const MenuEntry& entry : kMenuEntries) {
      const GObjectOwner<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
      if (item == nullptr) return false;
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.label.data());
      g_object_set_data(G_OBJECT(item.get()), kItemIdKey, const_cast<char*>(entry.id.data()));
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* activated, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), kItemIdKey));
                         if (id != nullptr && self->callbacks.on_menu_item) self->callbacks.on_menu_item(id);
                       }),
                       this);
      dbusmenu_menuitem_child_append(menu_root.get(), item.get());
    }
    menu_server.reset(dbusmenu_server_new(kMenuPath));
    if (menu_server == nullptr) return false;
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
    return true;
  }

  [[nodiscard]] bool export_item() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kItemIntrospection, &error);
    if (node == nullptr) return false;
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<Impl*>(data)->method(method_name, parameters);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property_name, GError**,
            gpointer data) -> GVariant* { return static_cast<Impl*>(data)->property(property_name); },
        nullptr,
        {}};
    item_registration = g_dbus_connection_register_object(connection.get(), kItemPath, node->interfaces[0], &vtable,
                                                          this, nullptr, &error);
    return item_registration != 0;
  }

  void own_name_and_watch() {
    // The process has one tray icon, so the customary "-1" suffix is enough.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    name_owner = g_bus_own_name_on_connection(
        connection.get(), bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->name_acquired = true;
          self->register_when_ready();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->on_name_lost(); }, this,
        nullptr);
    host_signals = g_dbus_connection_signal_subscribe(
        connection.get(), kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
          static_cast<Impl*>(data)->on_host_signal(signal);
        },
        this, nullptr);
    watcher_watch = g_bus_watch_name_on_connection(
        connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          static_cast<Impl*>(data)->on_watcher_appeared();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->on_watcher_vanished(); }, this,
        nullptr);
  }
};

TrayIcon::TrayIcon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

[[nodiscard]] std::expected<std::unique_ptr<TrayIcon>, TrayError> TrayIcon::create(std::optional<TrayIconImage> icon,
                                                                                   TrayCallbacks callbacks) {
  auto impl = std::make_shared<Impl>();
  impl->callbacks = std::move(callbacks);
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    impl->icon_argb = to_network_argb(*icon);
    impl->icon_width = icon->width;
    impl->icon_height = icon->height;
  }
  g_autoptr(GError) bus_error = nullptr;
  impl->connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error));
  if (impl->connection == nullptr) {
    impl->change_state(TrayState::failed, "no_session_bus", bus_error);
    return std::unexpected(TrayError::no_session_bus);
  }
  if (!impl->build_menu()) return std::unexpected(TrayError::menu_failed);
  if (!impl->export_item()) return std::unexpected(TrayError::export_failed);
  impl->own_name_and_watch();
  impl->probe_menu();
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayState TrayIcon::state() const { return impl_->state; }

TrayPresence TrayIcon::presence() const { return impl_->presence(); }

std::function<void(std::string_view)> TrayIcon::posting_tooltip_setter() const {
  return [weak = std::weak_ptr<Impl>(impl_)](std::string_view text) {
    post_to_main([weak, text = std::string(text)] {
      // The icon lives and dies on the main thread, so this check cannot race its end.
      if (const auto impl = weak.lock()) impl->update_tooltip(text);
    });
  };
}

}  // namespace mirn::app::shell
