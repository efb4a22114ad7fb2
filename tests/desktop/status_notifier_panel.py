"""A panel of our own for the desktop tests: a StatusNotifierWatcher on the session bus that records the
items registering with it, and helpers that read an item's properties and menu and send it clicks and
menu events, as a desktop's panel would."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


class Panel:
    """Serves the watcher from a private main context, pumped by pump() (wait_until calls it)."""

    def __init__(self):
        self.context = GLib.MainContext.new()
        self.context.push_thread_default()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.registrations = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.object_id = self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call,
                                                  self._property, None)
        self.owner = Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
        self.context.pop_thread_default()

    def close(self):
        Gio.bus_unown_name(self.owner)
        self.bus.unregister_object(self.object_id)
        self.pump()
        self.bus.close_sync(None)

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)
        return True

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registrations.append(params.unpack()[0])
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.registrations),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def latest_item(self):
        self.pump()
        return self.registrations[-1] if self.registrations else None

    def _call_item(self, service, path, interface, method, args, reply_type=None):
        return self.bus.call_sync(service, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def property(self, service, name):
        return self._call_item(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", (ITEM, name)), "(v)").unpack()[0]

    def tooltip(self, service):
        return self.property(service, "ToolTip")[2]

    def menu(self, service):
        """{label: id} of the item's menu."""
        reply = self._call_item(service, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                "(u(ia{sv}av))")
        _, (_, _, children) = reply.unpack()
        return {child[1].get("label"): child[0] for child in children}

    def choose(self, service, label):
        item_id = self.menu(service)[label]
        self._call_item(service, "/MenuBar", MENU, "Event",
                        GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))

    def left_click(self, service):
        self._call_item(service, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
