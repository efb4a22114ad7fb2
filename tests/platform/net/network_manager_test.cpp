// The NetworkManager reader against a stand-in NetworkManager served over a
// private D-Bus daemon, which the reader reaches as its system bus.

#include "platform/net/network_manager.h"

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace mirn::platform {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="ActiveConnections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="State" type="u" access="read"/>
    <property name="Devices" type="ao" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Uuid" type="s" access="read"/>
    <property name="Vpn" type="b" access="read"/>
    <property name="Connection" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device">
    <property name="Interface" type="s" access="read"/>
    <property name="IpInterface" type="s" access="read"/>
    <property name="ActiveConnection" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Settings.Connection">
    <method name="GetSettings"><arg name="settings" type="a{sa{sv}}" direction="out"/></method>
  </interface>
</node>)";

// Object path -> interface -> property -> value in GVariant text form.
using Objects = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kSettings = "org.freedesktop.NetworkManager.Settings.Connection";

std::map<std::string, std::string> active(std::string id, std::string uuid, bool vpn, std::string device,
                                          std::string settings) {
  return {{"State", "uint32 2"},           {"Devices", "[objectpath '" + device + "']"},
          {"Id", "'" + id + "'"},          {"Uuid", "'" + uuid + "'"},
          {"Vpn", vpn ? "true" : "false"}, {"Connection", "objectpath '" + settings + "'"}};
}

std::map<std::string, std::string> device(std::string name, std::string own_connection) {
  return {{"Interface", "'" + name + "'"},
          {"IpInterface", "'" + name + "'"},
          {"ActiveConnection", "objectpath '" + own_connection + "'"}};
}

// Serves `objects` as org.freedesktop.NetworkManager on a private bus, from
// a thread of its own, until it is destroyed.
class StandInNetworkManager {
 public:
  explicit StandInNetworkManager(Objects objects) : objects_(std::move(objects)) {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    std::promise<bool> ready;
    auto served = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready_ = served.get();
  }

  ~StandInNetworkManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  void serve(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool registered = connection != nullptr && node != nullptr;
    static const GDBusInterfaceVTable vtable = {
        &StandInNetworkManager::method_call, &StandInNetworkManager::get_property, nullptr, {}};
    for (const auto& [path, interfaces] : objects_) {
      for (const auto& [name, properties] : interfaces) {
        GDBusInterfaceInfo* info = registered ? g_dbus_node_info_lookup_interface(node, name.c_str()) : nullptr;
        registered = info != nullptr && g_dbus_connection_register_object(connection, path.c_str(), info, &vtable, this,
                                                                          nullptr, nullptr) != 0;
      }
    }
    if (registered) {
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.NetworkManager", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      registered = owned != nullptr;
      if (owned != nullptr) g_variant_unref(owned);
    }
    if (registered) loop_ = g_main_loop_new(context, FALSE);
    ready.set_value(registered);
    if (loop_ != nullptr) g_main_loop_run(loop_);

    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                const gchar* property, GError** error, gpointer self) {
    const auto& objects = static_cast<StandInNetworkManager*>(self)->objects_;
    auto object = objects.find(path);
    if (object != objects.end()) {
      auto properties = object->second.find(interface);
      if (properties != object->second.end()) {
        auto value = properties->second.find(property);
        if (value != properties->second.end())
          return g_variant_parse(nullptr, value->second.c_str(), nullptr, nullptr, error);
      }
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // GetSettings: the connection's zone, kept as the pseudo property "zone".
  static void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self) {
    const auto& objects = static_cast<StandInNetworkManager*>(self)->objects_;
    std::string zone = objects.at(path).at(kSettings).at("zone");
    std::string text = "({'connection': {'zone': <'" + zone + "'>}},)";
    g_dbus_method_invocation_return_value(
        invocation, g_variant_parse(G_VARIANT_TYPE("(a{sa{sv}})"), text.c_str(), nullptr, nullptr, nullptr));
  }

  Objects objects_;
  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ready_ = false;
};

TEST(NetworkManagerConnections, EachDeviceGivesItsOwnConnectionNeverAVpn) {
  const std::string root = "/org/freedesktop/NetworkManager";
  const std::string wlan = root + "/Devices/1", ethernet = root + "/Devices/2";
  const std::string home = root + "/ActiveConnection/1", vpn = root + "/ActiveConnection/2";
  const std::string office = root + "/ActiveConnection/3", foreign = root + "/ActiveConnection/4";
  Objects objects;
  objects[root]["org.freedesktop.NetworkManager"]["ActiveConnections"] =
      "[objectpath '" + home + "', '" + vpn + "', '" + office + "', '" + foreign + "']";
  objects[home][kActive] = active("Zuhause", "aaaa-1", false, wlan, root + "/Settings/1");
  // The VPN runs over the wireless device and is listed after its connection.
  objects[vpn][kActive] = active("Firmen-VPN", "bbbb-2", true, wlan, root + "/Settings/2");
  objects[office][kActive] = active("Büro", "cccc-3", false, ethernet, root + "/Settings/3");
  // Names the wired device, which does not name it back.
  objects[foreign][kActive] = active("Fremd", "dddd-4", false, ethernet, root + "/Settings/4");
  objects[wlan][kDevice] = device("wlan0", home);
  objects[ethernet][kDevice] = device("eth0", office);
  objects[root + "/Settings/1"][kSettings]["zone"] = "home";
  objects[root + "/Settings/2"][kSettings]["zone"] = "trusted";
  objects[root + "/Settings/3"][kSettings]["zone"] = "work";
  objects[root + "/Settings/4"][kSettings]["zone"] = "public";

  StandInNetworkManager manager(std::move(objects));
  ASSERT_TRUE(manager.ready());
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", manager.address().c_str(), 1);
  const auto connections = network_manager_connections();
  if (previous != nullptr) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  ASSERT_TRUE(connections.has_value());
  ASSERT_EQ(connections->size(), 2u);
  EXPECT_EQ((*connections)[0].interface_name, "wlan0");
  EXPECT_EQ((*connections)[0].id, "Zuhause");
  EXPECT_EQ((*connections)[0].uuid, "aaaa-1");
  EXPECT_EQ((*connections)[0].zone, "home");
  EXPECT_EQ((*connections)[1].interface_name, "eth0");
  EXPECT_EQ((*connections)[1].id, "Büro");
  EXPECT_EQ((*connections)[1].zone, "work");
}

}  // namespace
}  // namespace mirn::platform
