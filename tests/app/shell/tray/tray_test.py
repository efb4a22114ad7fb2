#!/usr/bin/python3
"""Drives the tray host program through the shared fake panel (a StatusNotifierWatcher on the session bus
that reads the item's properties and menu and sends clicks and menu events) and checks what the host reports
on its output. Run inside dbus-run-session with the tray host program as the argument."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))

from status_notifier_panel import Panel  # noqa: E402  (selects the GLib/Gio versions first)
from gi.repository import GLib  # noqa: E402

# Guards against a hang only; nothing here measures how long anything takes. A failed check often leaves the next
# wait hanging: the run then still ends within a minute.
HANG_GUARD_SECONDS = 45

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


class Host:
    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = []
        # The icon's log lines, apart from the window's calls.
        self.logs = []
        self.pending = b""
        STATE["host lines"] = self.lines
        STATE["host log"] = self.logs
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
        for line in (line.decode() for line in lines):
            (self.logs if line.startswith("log ") else self.lines).append(line)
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


def state_changes(host):
    """The tray states the host logged, in order, each as (state, cause, error domain or None)."""
    changes = []
    for line in host.logs:
        fields = dict(field.split("=", 1) for field in line.split() if "=" in field)
        if "state" in fields:
            changes.append((fields["state"], fields.get("cause"), fields.get("error_domain")))
    return changes


SHOWN = "a tray host shows the icon"
NOT_SHOWN = "no tray host shows the icon"


def presence(host):
    """What the host's log said of the icon's presence on a panel, in order."""
    return [line[len("log "):] for line in host.logs if line in ("log " + SHOWN, "log " + NOT_SHOWN)]


def close_while_running(host):
    """The window's calls for a close request while the service runs."""
    host.send("flags 1 0")
    host.expect(["flags-set"])
    host.send("close")
    wait_until(lambda: "close refused" in host.lines or host.process.poll() is not None, "the close decision")
    calls = host.lines[:host.lines.index("close refused")] if "close refused" in host.lines else host.lines[:]
    del host.lines[:len(calls) + 1]
    return calls


def end(host):
    host.send("flags 0 0")
    host.expect(["flags-set"])
    host.process.stdin.close()
    host.process.kill()
    host.process.wait()


def a_watcher_that_appears_late(program):
    host = Host(program)
    # The item waits without a watcher, and says nothing of it until something changes.
    host.expect_nothing_more()
    check(state_changes(host) == [], f"no state change without a watcher: {host.logs}")
    wait_until(lambda: presence(host), "the log to say that nothing shows the icon")
    check(close_while_running(host) == ["minimise"], "no panel: a close minimises the window")
    panel = Panel(context)
    wait_until(lambda: panel.registrations, "the registration with the late watcher")
    host.expect_nothing_more()
    wait_until(lambda: state_changes(host), "the logged registration")
    check(state_changes(host) == [("registered", "watcher_accepted", None)], f"late watcher: {host.logs}")
    wait_until(lambda: len(presence(host)) >= 2, "the log to say that a panel shows the icon")
    check(presence(host) == [NOT_SHOWN, SHOWN], f"presence with a late watcher: {host.logs}")
    check(close_while_running(host) == ["hide"], "shown on a panel: a close hides the window")
    end(host)
    panel.close()


def a_watcher_that_exports_its_object_late(program):
    # The panel takes the watcher's name before it exports the watcher, as some do at their start: the first
    # registration fails with UnknownObject, and the item must ask again once the object is there.
    host = Host(program)
    panel = Panel(context, serve=False)
    panel.start(export=False)
    wait_until(lambda: panel.unready, "the registration with the watcher that is not there yet")
    wait_until(lambda: state_changes(host), "the logged refusal")
    check(state_changes(host) == [("failed", "watcher_refused", "g-dbus-error-quark")], f"unready: {host.logs}")
    check(close_while_running(host) == ["minimise"], "refused: a close minimises the window")
    panel.export()
    wait_until(lambda: panel.registrations, "the registration once the watcher is exported")
    wait_until(lambda: len(state_changes(host)) == 2, "the logged registration")
    check(state_changes(host)[1:] == [("registered", "watcher_accepted", None)], f"after export: {host.logs}")
    check(panel.registrations[0].menu_answered, "the menu answered when the item registered")
    wait_until(lambda: len(presence(host)) >= 2, "the log to say that the watcher shows the icon")
    check(presence(host) == [NOT_SHOWN, SHOWN], f"presence with a late export: {host.logs}")
    check(close_while_running(host) == ["hide"], "shown on a panel: a close hides the window")
    # The panel goes: nothing shows the icon any more.
    panel.stop()
    wait_until(lambda: len(presence(host)) >= 3, "the log to say that the icon went with the panel")
    check(presence(host)[2:] == [NOT_SHOWN], f"after the panel went: {host.logs}")
    check(close_while_running(host) == ["minimise"], "panel gone: a close minimises the window")
    end(host)
    panel.close()


def a_watcher_without_a_host(program):
    # The watcher takes the icon, but says that nobody shows it; the item follows the watcher's word on hosts.
    panel = Panel(context, host=False)
    host = Host(program)
    wait_until(lambda: panel.registrations, "the registration with the watcher")
    wait_until(lambda: presence(host), "the log to say whether the icon is shown")
    check(presence(host) == [NOT_SHOWN], f"a watcher without a host: {host.logs}")
    check(state_changes(host) == [("registered", "watcher_accepted", None)], f"without a host: {host.logs}")
    check(close_while_running(host) == ["minimise"], "no host: a close minimises the window")
    panel.set_host(True)
    wait_until(lambda: len(presence(host)) >= 2, "the log to say that the host shows the icon")
    check(presence(host) == [NOT_SHOWN, SHOWN], f"the host came: {host.logs}")
    check(close_while_running(host) == ["hide"], "a host: a close hides the window")
    panel.set_host(False)
    wait_until(lambda: len(presence(host)) >= 3, "the log to say that the host went")
    check(presence(host)[2:] == [NOT_SHOWN], f"the host went: {host.logs}")
    check(len(panel.registrations) == 1, f"registered once: {panel.registrations}")
    end(host)
    panel.close()


def a_watcher_that_refuses_then_one_that_accepts(program):
    panel = Panel(context, refuse=True)
    host = Host(program)
    # Asked again while the watcher stays; the log tells of the refusal once.
    wait_until(lambda: len(panel.refused) >= 3, "the registration asked again")
    wait_until(lambda: state_changes(host), "the logged refusal")
    host.expect_nothing_more()
    check(state_changes(host) == [("failed", "watcher_refused", "g-dbus-error-quark")], f"refusal: {host.logs}")
    check(presence(host) == [NOT_SHOWN], f"presence with a refusing watcher: {host.logs}")
    check(all("this panel shows no items" not in line for line in host.logs), "the error's text stays out of the log")
    # The next watcher (a panel restart) is asked again, and takes the item.
    panel.stop()
    panel.refuse = False
    panel.start()
    wait_until(lambda: panel.registrations, "the registration with the next watcher")
    wait_until(lambda: len(state_changes(host)) == 3, "the logged registration")
    check(state_changes(host)[1:] == [("registering", "watcher_appeared", None), ("registered", "watcher_accepted", None)],
          f"after the refusal: {host.logs}")
    check(len(panel.registrations) == 1, f"one registration with the next watcher: {panel.registrations}")
    wait_until(lambda: len(presence(host)) >= 2, "the log to say that the next watcher shows the icon")
    check(presence(host) == [NOT_SHOWN, SHOWN], f"presence after the refusal: {host.logs}")

    # The panel's activation token comes before its click; the window hears of the token first.
    service = panel.registrations[-1].service
    panel.provide_activation_token(service, "token-of-the-click")
    panel.left_click(service)
    host.expect(["activation-token token-of-the-click", "show_and_focus"])
    end(host)
    panel.close()


def main():
    program = sys.argv[1]
    a_watcher_that_appears_late(program)
    a_watcher_that_refuses_then_one_that_accepts(program)
    a_watcher_that_exports_its_object_late(program)
    a_watcher_without_a_host(program)
    # The panel is there first, so the item's first chance to register comes before its menu is exported.
    # It answers on the default context, which wait_until runs together with the host's output.
    panel = Panel(context)
    STATE["registrations"] = panel.registrations
    host = Host(program)
    wait_until(lambda: panel.registrations, "the first registration")
    service, answered = panel.registrations[0]
    check(answered, "the menu answered when the item registered")

    check(panel.property(service, "Id") == "main-tray", "id")
    check(panel.property(service, "Title") == "MIRN – Quorvelle", "title at start")
    tooltip = panel.property(service, "ToolTip")
    check(tooltip[2] == "MIRN – Quorvelle", f"tooltip at start: {tooltip}")
    check(panel.property(service, "ItemIsMenu") is False, "the left click is not a menu click")
    check(panel.property(service, "Menu") == "/MenuBar", "menu path")
    pixmaps = panel.property(service, "IconPixmap")
    check(len(pixmaps) == 1 and pixmaps[0][0] == 32 and pixmaps[0][1] == 32, "one 32 x 32 pixmap")
    argb = bytes(pixmaps[0][2])
    # Host pattern pixel 5 is RGBA (5, 0x40, 0x80, 0xFF): network ARGB puts alpha first.
    check(argb[20:24] == bytes([0xFF, 5, 0x40, 0x80]), f"pixel in network ARGB: {argb[20:24].hex()}")

    items = panel.layout(service)
    check([i.get("label") for i in items] == ["Öffnen", "Dienst stoppen", "MIRN beenden"], f"menu {items}")
    check(all(i.get("enabled", True) and i.get("visible", True) and "shortcut" not in i for i in items),
          "plain enabled items without shortcuts")
    open_id, stop_id, quit_id = (i["id"] for i in items)

    for method, args in (("SecondaryActivate", (0, 0)), ("ContextMenu", (0, 0))):
        panel.call_item(service, method, GLib.Variant("(ii)", args))
    panel.call_item(service, "Scroll", GLib.Variant("(is)", (1, "vertical")))
    host.expect_nothing_more()
    panel.left_click(service)
    host.expect(["show_and_focus"])

    panel.menu_event(service, open_id)
    host.expect(["show_and_focus"])
    panel.menu_event(service, stop_id)
    host.expect(["show_and_focus", "emit stop-requested null"])
    host.expect_nothing_more()

    signals = []
    subscription = panel.subscribe_item_signals(signals.append)
    for command, text, answer in (("tooltip", "MIRN – Dienst läuft", "tooltip-set"),
                                  ("post-tooltip", "MIRN – Dienst gestoppt", "tooltip-posted")):
        signals.clear()
        host.send(command + " " + text)
        host.expect([answer])
        wait_until(lambda: "NewToolTip" in signals, "tooltip signals")
        # The title names the program; the status is the tooltip's.
        check(panel.property(service, "Title") == "MIRN – Quorvelle", "title with the tooltip " + text)
        check(panel.property(service, "ToolTip")[2] == text, "tooltip " + text)
    panel.unsubscribe_item_signals(subscription)

    # The panel was there first: the log says once that it shows the icon, and nothing before.
    wait_until(lambda: presence(host), "the log to say that the panel shows the icon")
    check(presence(host) == [SHOWN], f"presence with a panel there first: {host.logs}")
    check(close_while_running(host) == ["hide"], "shown on a panel: a close hides the window")

    # A panel restart: the item registers again with the new watcher.
    panel.stop()
    panel.start()
    wait_until(lambda: len(panel.registrations) == 2, "the registration after a panel restart")
    check(panel.registrations[1] == (service, True), f"second registration {panel.registrations[1]}")
    wait_until(lambda: len(presence(host)) >= 3, "the log to follow the panel's restart")
    check(presence(host) == [SHOWN, NOT_SHOWN, SHOWN], f"presence over a panel restart: {host.logs}")

    for flags in ("flags 1 0", "flags 0 1", "flags 1 1"):
        host.send(flags)
        host.expect(["flags-set"])
        panel.menu_event(service, quit_id)
        host.expect(["show_and_focus", "emit quit-requested null"])
    check(host.process.poll() is None, "the program keeps running while something is at stake")

    host.send("flags 0 0")
    host.expect(["flags-set"])
    panel.menu_event(service, quit_id)
    host.expect(["exit 0"])
    check(host.process.wait(timeout=HANG_GUARD_SECONDS) == 0, "quit with nothing at stake ends with 0")
    panel.close()

    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    print("all tray checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
