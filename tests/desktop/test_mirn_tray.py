"""The tray icon, the window's close button and a second start of `mirn`, on a desktop of our own:
openbox as the window manager and a panel (a StatusNotifierWatcher) on the session bus."""

import json
import os
import subprocess
import unittest

import desktop_test
from status_notifier_panel import Panel
from webdriver import WebDriver, wait_until

TOOLTIP_AT_START = "MIRN – Quorvelle"
MENU = ["Öffnen", "Dienst stoppen", "MIRN beenden"]


def visible_windows(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                           text=True)
    return found.stdout.split() if found.returncode == 0 else []


def plain_environment():
    return {key: value for key, value in os.environ.items() if key != "MIRN_AUTOMATION"}


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0, what="openbox")
        self.panel = Panel()
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        self.panel.close()
        self.window_manager.terminate()
        self.window_manager.wait()

    def start_mirn(self):
        program = subprocess.Popen([desktop_test.program("mirn")], env=plain_environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(program)
        return program

    def registered_item(self, count=1):
        wait_until(lambda: self.panel.latest_item() and len(self.panel.registrations) >= count,
                   what="the tray icon to register")
        return self.panel.latest_item()

    def test_menu_tooltip_left_click_and_quit_with_nothing_at_stake(self):
        mirn = self.start_mirn()
        desktop_test.find_window(TOOLTIP_AT_START)
        item = self.registered_item()
        self.assertEqual(self.panel.property(item, "Id"), "main-tray")
        self.assertEqual(self.panel.property(item, "Title"), TOOLTIP_AT_START)
        self.assertEqual(self.panel.tooltip(item), TOOLTIP_AT_START)
        self.assertFalse(self.panel.property(item, "ItemIsMenu"))
        pixmaps = self.panel.property(item, "IconPixmap")
        self.assertEqual([(w, h, len(data)) for w, h, data in pixmaps], [(32, 32, 4096)])
        self.assertEqual(list(self.panel.menu(item)), MENU)

        # The left click shows a window that was taken off the screen.
        window = visible_windows(TOOLTIP_AT_START)[0]
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")
        self.panel.left_click(item)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window after the left click")

        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(mirn.wait(60), 0)

    def test_second_start_shows_the_first_window_and_ends_with_0(self):
        first = self.start_mirn()
        window = desktop_test.find_window(TOOLTIP_AT_START)
        self.registered_item()
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to go")

        second = self.start_mirn()
        self.assertEqual(second.wait(60), 0)
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the first window again")
        self.assertIsNone(first.poll())
        self.panel.pump()
        self.assertEqual(len(self.panel.registrations), 1, "the second start made no tray icon")

    def test_ten_starts_at_once_leave_one_program(self):
        starts = [self.start_mirn() for _ in range(10)]
        wait_until(lambda: sum(p.poll() is not None for p in starts) == 9, what="nine starts to end")
        ended = [p for p in starts if p.poll() is not None]
        self.assertEqual([p.returncode for p in ended], [0] * 9)
        (survivor,) = [p for p in starts if p.poll() is None]
        item = self.registered_item()
        desktop_test.find_window(TOOLTIP_AT_START)
        self.assertEqual(len(visible_windows(TOOLTIP_AT_START)), 1)
        self.panel.choose(item, "MIRN beenden")
        self.assertEqual(survivor.wait(60), 0)


class TrayWithPageTest(unittest.TestCase):
    """Cases where the page must hear of the decision: driven through WebKitWebDriver."""

    def setUp(self):
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0, what="openbox")
        self.panel = Panel()
        # The page answers "quit-requested" with its own question; the test answers stand in for the user.
        self.answers = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "answers.json")
        with open(self.answers, "w") as answers:
            answers.write("{}")
        environment = dict(os.environ, MIRN_TEST_DIALOGS=self.answers)
        self.driver = WebDriver(desktop_test.program("mirn"), env=environment)
        self.driver.wait_for_script("return document.readyState === 'complete'")
        self.driver.execute("window.__mirnEvents = [];"
                            "window.addEventListener('mirn-event', e => window.__mirnEvents.push(e.detail));")

    def tearDown(self):
        self.driver.quit()
        self.panel.close()
        self.window_manager.terminate()
        self.window_manager.wait()

    def command(self, name, args):
        return self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'command', name: arguments[0], args: arguments[1]})"
            ".then(done, e => done({rejected: String(e)}));", name, args)

    def events(self, name):
        return [e for e in self.driver.execute("return window.__mirnEvents;") if e["name"] == name]

    def test_dirty_close_keeps_the_window_and_asks_the_page(self):
        wait_until(lambda: self.panel.latest_item(), what="the tray icon to register")
        item = self.panel.latest_item()
        self.assertEqual(self.command("set_unsaved_changes", {"dirty": True}), {"ok": True, "value": None})

        subprocess.run(["wmctrl", "-c", TOOLTIP_AT_START], check=True)
        wait_until(lambda: self.events("quit-requested"), what="quit-requested after the close request")
        self.assertEqual(self.events("quit-requested"), [{"name": "quit-requested", "payload": None}])
        self.assertEqual(len(visible_windows(TOOLTIP_AT_START)), 1, "the window stays")

        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: len(self.events("quit-requested")) == 2, what="quit-requested from the tray")
        self.panel.choose(item, "Dienst stoppen")
        wait_until(lambda: self.events("stop-requested"), what="stop-requested from the tray")
        self.assertEqual(self.events("stop-requested"), [{"name": "stop-requested", "payload": None}])

    def share_a_folder(self):
        """Saves settings whose active profile offers a fresh folder for download, as the page would."""
        snapshot = self.command("get_app_snapshot", {})
        if not snapshot.get("ok"):
            return snapshot
        settings = snapshot["value"]["settings"]
        folder = os.path.join(os.environ["MIRN_GUI_SCRATCH"], "share")
        os.makedirs(folder, exist_ok=True)
        for profile in settings["profiles"]:
            if profile["id"] == settings["activeProfileId"]:
                profile["downloadShare"] = dict(profile.get("downloadShare") or {}, enabled=True, path=folder)
        saved = self.command("save_settings", {"settings": settings})
        return None if saved.get("ok") else saved

    def start_service(self):
        """Starts the service as the page does, answering its approval questions; None when it started."""
        refused = self.share_a_folder()
        if refused is not None:
            return refused
        approvals = {"networkApproval": None, "broadShareApproval": None}
        for _ in range(3):
            answer = self.command("start_service", approvals)
            if answer.get("ok"):
                return None
            context = (answer.get("error") or {}).get("context") or {}
            if context.get("kind") not in ("networkApproval", "broadShareApproval"):
                return answer
            approvals[context["kind"]] = context["token"]
        return answer

    def test_running_service_hides_on_close_and_the_tray_asks_the_page_to_quit(self):
        wait_until(lambda: self.panel.latest_item(), what="the tray icon to register")
        item = self.panel.latest_item()
        refused = self.start_service()
        if refused is not None:
            self.skipTest(f"skipped: the service cannot start on this machine: {refused}")
        wait_until(lambda: self.panel.tooltip(item) == "MIRN – Dienst läuft", what="the running tooltip")
        self.assertEqual(self.panel.property(item, "Title"), "MIRN – Dienst läuft")

        subprocess.run(["wmctrl", "-c", TOOLTIP_AT_START], check=True)
        wait_until(lambda: not visible_windows(TOOLTIP_AT_START), what="the window to hide")
        self.assertEqual(self.events("quit-requested"), [], "a hidden window asks nothing")

        self.panel.choose(item, "MIRN beenden")
        wait_until(lambda: visible_windows(TOOLTIP_AT_START), what="the window again")
        wait_until(lambda: self.events("quit-requested"), what="quit-requested from the tray")
        self.assertEqual(self.events("quit-requested"), [{"name": "quit-requested", "payload": None}])

        self.assertEqual(self.command("stop_service", {"force": True}), {"ok": True, "value": None})
        wait_until(lambda: self.panel.tooltip(item) == "MIRN – Dienst gestoppt", what="the stopped tooltip")

    def test_page_operations_outside_its_list_are_refused(self):
        refused = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'shell', name: 'window.setSize', args: {}})"
            ".then(v => done({resolved: v}), e => done({rejected: String(e.message || e)}));")
        self.assertIn("rejected", refused)
        self.assertTrue(refused["rejected"].strip(), refused)
        size = self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.mirn.postMessage({kind: 'shell', name: 'window.innerSize', args: {}})"
            ".then(done, e => done({rejected: String(e)}));")
        self.assertEqual(sorted(size), ["height", "width"])


if __name__ == "__main__":
    desktop_test.main()
