"""A panel of our own for the tray tests: a StatusNotifierWatcher on the session bus that records the items
registering with it, and helpers that read an item's properties and menu and send it clicks and menu events,
as a desktop's panel would. Needs Debian's python3-gi.

The watcher answers on the main context it was given (a private one by default); nothing happens there until
someone iterates it: pump() does so without blocking, a caller that runs that context's loop itself passes it in.
"""

import collections

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
ITEM_PATH = "/StatusNotifierItem"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""
# Bus calls to the item wait at most this long, so a stuck item fails the test instead of hanging it.
CALL_TIMEOUT_MS = 10000

# One RegisterStatusNotifierItem call: the item's bus name, and whether its menu answered at that moment
# (an item must not register before its menu is exported).
Registration = collections.namedtuple("Registration", ["service", "menu_answered"])


class Panel:
    """`serve=False` leaves the watcher away until start(); with `refuse` set, the watcher answers each
    registration with an error (and records it in `refused`). With `host` false the watcher says that no host
    shows its items, as a watcher does that outlived its panel, until set_host(True). start(export=False) takes the watcher's name
    without its object, as some panels do for a while at their start: every call to the watcher's path then
    fails with UnknownObject, as those panels' bus libraries answer it (recorded in `unready`), until export()."""

    REFUSAL = "org.freedesktop.DBus.Error.AccessDenied"
    UNKNOWN_OBJECT = "org.freedesktop.DBus.Error.UnknownObject"

    def __init__(self, context=None, serve=True, refuse=False, host=True):
        self.context = context or GLib.MainContext.new()
        self.context.push_thread_default()
        try:
            # A connection of its own: its method calls are dispatched on self.context, not on whatever
            # context the shared session connection was made for.
            self.bus = Gio.DBusConnection.new_for_address_sync(
                Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        finally:
            self.context.pop_thread_default()
        self.registrations = []
        self.refused = []
        self.refuse = refuse
        self.host = host
        self.owner = 0
        self.object_id = 0
        self.unready = []
        # Runs on GDBus's worker thread, before any object would see the call.
        self.filter_id = self.bus.add_filter(self._unexported_watcher)
        if serve:
            self.start()

    # -- the watcher ----------------------------------------------------------

    def start(self, export=True):
        """Serves the watcher and takes its name; called again after stop() it plays a panel restart. With
        `export` false the name is taken first and the object comes with export()."""
        if export:
            self.export()
        self.context.push_thread_default()
        try:
            self.owner = Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
        finally:
            self.context.pop_thread_default()

    def export(self):
        self.context.push_thread_default()
        try:
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.object_id = self.bus.register_object(WATCHER_PATH, node.interfaces[0], self._call,
                                                      self._property, None)
        finally:
            self.context.pop_thread_default()

    def stop(self):
        Gio.bus_unown_name(self.owner)
        if self.object_id:
            self.bus.unregister_object(self.object_id)
        self.owner = self.object_id = 0

    def close(self):
        if self.owner:
            self.stop()
        self.pump()
        self.bus.remove_filter(self.filter_id)
        self.bus.close_sync(None)

    def _unexported_watcher(self, connection, message, incoming):
        if (not incoming or self.object_id or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL
                or message.get_path() != WATCHER_PATH):
            return message
        self.unready.append(message.get_member())
        connection.send_message(Gio.DBusMessage.new_method_error_literal(
            message, self.UNKNOWN_OBJECT, f"No object at {WATCHER_PATH}"), Gio.DBusSendMessageFlags.NONE)
        return None

    def pump(self):
        """Handles whatever the bus has delivered to the watcher so far, without waiting."""
        while self.context.pending():
            self.context.iteration(False)
        return True

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem" and self.refuse:
            self.refused.append(params.unpack()[0])
            invocation.return_dbus_error(self.REFUSAL, "this panel shows no items")
            return
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            try:
                self.layout(service)
                answered = True
            except GLib.Error:
                answered = False
            self.registrations.append(Registration(service, answered))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [r.service for r in self.registrations]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", self.host),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def set_host(self, present):
        """A host comes (True) or goes (False), announced as the watcher does."""
        self.host = present
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER,
                             "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered", None)

    def latest_item(self):
        """The bus name of the item that registered last, or None."""
        self.pump()
        return self.registrations[-1].service if self.registrations else None

    # -- talking to an item -----------------------------------------------------

    def call(self, service, path, interface, method, args, reply_type=None):
        return self.bus.call_sync(service, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)

    def call_item(self, service, method, args):
        """A method of the item itself (Activate, SecondaryActivate, ContextMenu, Scroll)."""
        return self.call(service, ITEM_PATH, ITEM, method, args)

    def property(self, service, name):
        return self.call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM, name)), "(v)").unpack()[0]

    def tooltip(self, service):
        """The title text of the item's ToolTip (icon name, pixmaps, title, description)."""
        return self.property(service, "ToolTip")[2]

    def menu_path(self, service):
        return self.property(service, "Menu")

    def layout(self, service):
        """The top-level menu entries, each a dict of its properties plus its "id"."""
        reply = self.call(service, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                          "(u(ia{sv}av))")
        _, (_, _, children) = reply.unpack()
        return [{"id": child[0], **child[1]} for child in children]

    def menu(self, service):
        """{label: id} of the item's menu, in menu order."""
        return {entry.get("label"): entry["id"] for entry in self.layout(service)}

    def menu_event(self, service, item_id):
        self.call(service, "/MenuBar", MENU, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))

    def choose(self, service, label):
        self.menu_event(service, self.menu(service)[label])

    def provide_activation_token(self, service, token):
        self.call_item(service, "ProvideXdgActivationToken", GLib.Variant("(s)", (token,)))

    def left_click(self, service):
        self.call_item(service, "Activate", GLib.Variant("(ii)", (0, 0)))

    def subscribe_item_signals(self, callback):
        """Calls callback(signal name) for every signal of the items; returns the id for unsubscribe_item_signals."""
        self.context.push_thread_default()
        try:
            subscription = self.bus.signal_subscribe(None, ITEM, None, ITEM_PATH, None, Gio.DBusSignalFlags.NONE,
                                                     lambda *signal: callback(signal[4]))
        finally:
            self.context.pop_thread_default()
        # GDBus sends the match rule without waiting for the bus to take it, so a signal the item emits right
        # after this returns could reach the bus first and be lost. The bus handles one connection's messages
        # in order: once a call sent after the rule is answered, the rule is in place.
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return subscription

    def unsubscribe_item_signals(self, subscription):
        self.bus.signal_unsubscribe(subscription)
