#include "platform/net/network_manager.h"

#include <memory>
#include <string_view>

#include <gio/gio.h>

namespace mirn::platform {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kSettingsInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr int kCallTimeoutMs = 2000;
constexpr guint32 kStateActivated = 2;

struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ConnectionClose {
  void operator()(GDBusConnection* connection) const noexcept {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using Bus = std::unique_ptr<GDBusConnection, ConnectionClose>;

// A connection of our own: the shared process-wide bus would outlive the call.
Bus open_system_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
  g_free(address);
  return Bus(connection);
}

Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* arguments,
             const char* reply_type) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  return Variant(reply);
}

// The value of one property, unwrapped from its variant.
Variant property(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  Variant reply = call(bus, path, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

std::string string_of(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(value, nullptr);
}

std::string lookup_string(GVariant* dictionary, const char* key) {
  Variant value(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING));
  return string_of(value.get());
}

std::string device_interface(GDBusConnection* bus, const char* device_path) {
  Variant ip_interface = property(bus, device_path, kDeviceInterface, "IpInterface");
  std::string name = string_of(ip_interface.get());
  if (!name.empty()) return name;
  Variant interface = property(bus, device_path, kDeviceInterface, "Interface");
  return string_of(interface.get());
}

std::string connection_zone(GDBusConnection* bus, const std::string& settings_path) {
  if (settings_path.empty() || settings_path == "/") return {};
  Variant reply = call(bus, settings_path.c_str(), kSettingsInterface, "GetSettings", nullptr, "(a{sa{sv}})");
  if (!reply) return {};
  Variant settings(g_variant_get_child_value(reply.get(), 0));
  Variant connection(g_variant_lookup_value(settings.get(), "connection", G_VARIANT_TYPE_VARDICT));
  if (!connection) return {};
  return lookup_string(connection.get(), "zone");
}

// Whether the device names this active connection as its own: each device
// has exactly one, so no other connection can overwrite its profile.
bool is_own_connection_of(GDBusConnection* bus, const char* device_path, const char* active_path) {
  Variant own = property(bus, device_path, kDeviceInterface, "ActiveConnection");
  if (!own || !g_variant_is_of_type(own.get(), G_VARIANT_TYPE_OBJECT_PATH)) return false;
  return std::string_view(g_variant_get_string(own.get(), nullptr)) == active_path;
}

std::optional<NetworkManagerConnection> read_active(GDBusConnection* bus, const char* active_path) {
  Variant reply = call(bus, active_path, kProperties, "GetAll", g_variant_new("(s)", kActiveInterface), "(a{sv})");
  if (!reply) return std::nullopt;
  Variant properties(g_variant_get_child_value(reply.get(), 0));

  Variant state(g_variant_lookup_value(properties.get(), "State", G_VARIANT_TYPE_UINT32));
  if (!state || g_variant_get_uint32(state.get()) != kStateActivated) return std::nullopt;

  // A VPN lists the device it runs over among its devices; taking it would
  // give that adapter the VPN's network identity.
  Variant vpn(g_variant_lookup_value(properties.get(), "Vpn", G_VARIANT_TYPE_BOOLEAN));
  if (vpn && g_variant_get_boolean(vpn.get())) return std::nullopt;

  Variant devices(g_variant_lookup_value(properties.get(), "Devices", G_VARIANT_TYPE("ao")));
  if (!devices || g_variant_n_children(devices.get()) == 0) return std::nullopt;
  const char* device_path = nullptr;
  g_variant_get_child(devices.get(), 0, "&o", &device_path);
  if (!is_own_connection_of(bus, device_path, active_path)) return std::nullopt;

  NetworkManagerConnection result;
  result.interface_name = device_interface(bus, device_path);
  if (result.interface_name.empty()) return std::nullopt;
  result.id = lookup_string(properties.get(), "Id");
  result.uuid = lookup_string(properties.get(), "Uuid");
  Variant settings_path(g_variant_lookup_value(properties.get(), "Connection", G_VARIANT_TYPE_OBJECT_PATH));
  result.zone = connection_zone(bus, settings_path ? g_variant_get_string(settings_path.get(), nullptr) : "");
  return result;
}

}  // namespace

std::optional<std::vector<NetworkManagerConnection>> network_manager_connections() {
  Bus bus = open_system_bus();
  if (!bus) return std::nullopt;
  Variant active = property(bus.get(), kManagerPath, "org.freedesktop.NetworkManager", "ActiveConnections");
  if (!active || !g_variant_is_of_type(active.get(), G_VARIANT_TYPE("ao"))) return std::nullopt;

  std::vector<NetworkManagerConnection> connections;
  const gsize count = g_variant_n_children(active.get());
  for (gsize i = 0; i < count; ++i) {
    const char* path = nullptr;
    g_variant_get_child(active.get(), i, "&o", &path);
    if (auto connection = read_active(bus.get(), path)) connections.push_back(std::move(*connection));
  }
  return connections;
}

}  // namespace mirn::platform
