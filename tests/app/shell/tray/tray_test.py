#!/usr/bin/python3
"""Plays the panel for the tray icon: a StatusNotifierWatcher on the session bus that reads the item's
properties and menu and sends clicks and menu events. Run inside dbus-run-session with the tray host
program as the argument."""

import os
import subprocess
import sys
import time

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
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""
# Guards against a hang only; nothing here measures how long anything takes.
HANG_GUARD_SECONDS = 60

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
context = GLib.MainContext.default()
# Wakes the loop now and then so that the hang guard below gets to look at the clock.
GLib.timeout_add(200, lambda: True)
failures = []
# What the hang report shows: the host's unread lines and the watcher's registrations.
STATE = {}


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def wait_until(predicate, what):
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit(f"hung waiting for {what}; failures so far: {failures!r}; state: {STATE}")
        context.iteration(True)


class FakeWatcher:
    def __init__(self):
        self.registrations = []  # (service, menu answered at that moment)
        STATE["registrations"] = self.registrations
        self.owner = 0
        self.object_id = 0

    def start(self):
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.object_id = bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call,
                                             self._property, None)
        self.owner = Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)

    def stop(self):
        Gio.bus_unown_name(self.owner)
        bus.unregister_object(self.object_id)

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            try:
                layout(service)
                answered = True
            except GLib.Error:
                answered = False
            self.registrations.append((service, answered))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [s for s, _ in self.registrations]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]


def call(service, path, interface, method, args, reply_type=None):
    return bus.call_sync(service, path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def item_property(service, name):
    return call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM, name)), "(v)").unpack()[0]


def layout(service):
    reply = call(service, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _, (_, _, children) = reply.unpack()
    return [{"id": child[0], **child[1]} for child in children]


class Host:
    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = []
        self.pending = b""
        STATE["host lines"] = self.lines
        channel = GLib.IOChannel.unix_new(self.process.stdout.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, self._read)
        self.expect(["ready"])

    def _read(self, channel, condition):
        # Raw reads: a buffered reader would keep later lines where the watch never sees them.
        chunk = os.read(self.process.stdout.fileno(), 4096)
        if not chunk:
            return False
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        self.lines.extend(line.decode() for line in lines)
        return True

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def expect(self, lines):
        wait_until(lambda: len(self.lines) >= len(lines) or self.process.poll() is not None, str(lines))
        got = self.lines[:len(lines)]
        del self.lines[:len(lines)]
        check(got == lines, f"expected {lines}, got {got}")

    def expect_nothing_more(self):
        # A stdin round trip: whatever the earlier bus calls printed has arrived before its answer.
        self.send("flags 0 0")
        self.expect(["flags-set"])


def menu_event(service, item_id):
    call(service, "/MenuBar", MENU, "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))


def main():
    program = sys.argv[1]
    watcher = FakeWatcher()
    # The panel is there first, so the item's first chance to register comes before its menu is exported.
    watcher.start()
    host = Host(program)
    wait_until(lambda: watcher.registrations, "the first registration")
    service, answered = watcher.registrations[0]
    check(answered, "the menu answered when the item registered")

    check(item_property(service, "Id") == "main-tray", "id")
    check(item_property(service, "Title") == "MIRN – Quorvelle", "title at start")
    tooltip = item_property(service, "ToolTip")
    check(tooltip[2] == "MIRN – Quorvelle", f"tooltip at start: {tooltip}")
    check(item_property(service, "ItemIsMenu") is False, "the left click is not a menu click")
    check(item_property(service, "Menu") == "/MenuBar", "menu path")
    pixmaps = item_property(service, "IconPixmap")
    check(len(pixmaps) == 1 and pixmaps[0][0] == 32 and pixmaps[0][1] == 32, "one 32 x 32 pixmap")
    argb = bytes(pixmaps[0][2])
    # Host pattern pixel 5 is RGBA (5, 0x40, 0x80, 0xFF): network ARGB puts alpha first.
    check(argb[20:24] == bytes([0xFF, 5, 0x40, 0x80]), f"pixel in network ARGB: {argb[20:24].hex()}")

    items = layout(service)
    check([i.get("label") for i in items] == ["Öffnen", "Dienst stoppen", "MIRN beenden"], f"menu {items}")
    check(all(i.get("enabled", True) and i.get("visible", True) and "shortcut" not in i for i in items),
          "plain enabled items without shortcuts")
    open_id, stop_id, quit_id = (i["id"] for i in items)

    for method, args in (("SecondaryActivate", (0, 0)), ("ContextMenu", (0, 0))):
        call(service, "/StatusNotifierItem", ITEM, method, GLib.Variant("(ii)", args))
    call(service, "/StatusNotifierItem", ITEM, "Scroll", GLib.Variant("(is)", (1, "vertical")))
    host.expect_nothing_more()
    call(service, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
    host.expect(["show_and_focus"])

    menu_event(service, open_id)
    host.expect(["show_and_focus"])
    menu_event(service, stop_id)
    host.expect(["show_and_focus", "emit stop-requested null"])
    host.expect_nothing_more()

    signals = []
    subscription = bus.signal_subscribe(None, ITEM, None, "/StatusNotifierItem", None, Gio.DBusSignalFlags.NONE,
                                        lambda *a: signals.append(a[4]))
    for command, text, answer in (("tooltip", "MIRN – Dienst läuft", "tooltip-set"),
                                  ("post-tooltip", "MIRN – Dienst gestoppt", "tooltip-posted")):
        signals.clear()
        host.send(command + " " + text)
        host.expect([answer])
        wait_until(lambda: "NewToolTip" in signals and "NewTitle" in signals, "tooltip signals")
        check(item_property(service, "Title") == text, "title " + text)
        check(item_property(service, "ToolTip")[2] == text, "tooltip " + text)
    bus.signal_unsubscribe(subscription)

    # A panel restart: the item registers again with the new watcher.
    watcher.stop()
    watcher.start()
    wait_until(lambda: len(watcher.registrations) == 2, "the registration after a panel restart")
    check(watcher.registrations[1] == (service, True), f"second registration {watcher.registrations[1]}")

    for flags in ("flags 1 0", "flags 0 1", "flags 1 1"):
        host.send(flags)
        host.expect(["flags-set"])
        menu_event(service, quit_id)
        host.expect(["show_and_focus", "emit quit-requested null"])
    check(host.process.poll() is None, "the program keeps running while something is at stake")

    host.send("flags 0 0")
    host.expect(["flags-set"])
    menu_event(service, quit_id)
    host.expect(["exit 0"])
    check(host.process.wait(timeout=HANG_GUARD_SECONDS) == 0, "quit with nothing at stake ends with 0")
    watcher.stop()

    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    print("all tray checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
